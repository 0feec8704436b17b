// The console page: everything goes through the JSON API of morvex-console, with the
// token of this run in every request.
'use strict';

const token = document.querySelector('meta[name="console-token"]').content;
const $ = (id) => document.getElementById(id);
let texts = { en: {}, zh: {} };
let selectedSlot = null;
let library = { size: 0, used: [] };
let lastPacket = 0;

// ---- Requests ------------------------------------------------------------------------------

class ApiError extends Error {
  constructor(answer, httpStatus) {
    super(answer.error || ('request failed: HTTP ' + httpStatus));
    this.answer = answer;
    this.httpStatus = httpStatus;
  }
}

function withToken(path) {
  return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
}

async function api(method, path, body, raw) {
  const options = { method, headers: { 'X-Console-Token': token } };
  if (body !== undefined) {
    options.body = raw ? body : JSON.stringify(body);
    options.headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
  }
  const response = await fetch(path, options);
  const type = response.headers.get('Content-Type') || '';
  if (!type.startsWith('application/json')) {
    if (!response.ok) throw new ApiError({}, response.status);
    return response;
  }
  const answer = await response.json();
  if (!response.ok) throw new ApiError(answer, response.status);
  return answer;
}

function statusText(status) {
  const table = texts[$('language').value] || texts.en;
  return table[String(status)] || '';
}

// A failure as the person reads it: what failed, and the library's text of its status in
// the language chosen.
function describe(error) {
  const answer = error.answer || {};
  let text = error.message;
  if (answer.status !== undefined) text += ' \u2014 ' + statusText(answer.status) + ' (' + answer.status + ')';
  if (answer.noAnswer) text += '. Is it stopped, unplugged, or at another speed or address?';
  return text;
}

function say(text, isError) {
  $('message').textContent = text;
  $('message').className = isError ? 'error' : '';
}

// Runs an action of a button, showing its failure.
async function attempt(action) {
  try {
    await action();
  } catch (error) {
    say(describe(error), true);
    return false;
  }
  return true;
}

// ---- Jobs ------------------------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows a job until it ends; onView sees each view. Returns the outcome's result or throws.
async function followJob(onView) {
  for (;;) {
    const view = await api('GET', '/api/job');
    onView(view);
    $('question').hidden = !view.question;
    $('question-text').textContent = view.question || '';
    if (!view.running) {
      const outcome = view.outcome || {};
      if (outcome.error) throw new ApiError(outcome, 200);
      return outcome.result;
    }
    await sleep(200);
  }
}

async function runJob(path, body, onView) {
  await api('POST', path, body);
  return followJob(onView || ((view) => { $('job-step').textContent = view.step; }));
}

// ---- Connection ------------------------------------------------------------------------------

async function loadPorts() {
  const ports = await api('GET', '/api/ports');
  const select = $('port');
  const chosen = select.value;
  select.innerHTML = '';
  for (const port of ports.serial) {
    const option = document.createElement('option');
    option.value = port.port;
    option.textContent = port.name + ' \u2192 ' + port.path + (port.present ? '' : ' (absent)');
    select.appendChild(option);
  }
  if (chosen) select.value = chosen;
  const present = ports.serial.filter((port) => port.present).map((port) => port.name + ' (' + port.path + ')');
  $('ports').textContent = 'Serial ports present: ' + (present.join(', ') || 'none') +
      '. USB driver modules: ' + ports.usb + '. Mass-storage modules: ' + ports.massStorage + '.';
}

async function connect() {
  say('connecting\u2026');
  const password = $('password').value.trim();
  // The page keeps no password, not even for a second try.
  $('password').value = '';
  const answer = await api('POST', '/api/connect', {
    link: $('link').value,
    port: Number($('port').value || 1),
    baud: Number($('baud').value),
    index: Number($('index').value || 0),
    address: $('address').value.trim(),
    password,
  });
  say('connected: ' + answer.description);
  await refreshLibrary();
  await refreshModule();
}

async function pollState() {
  try {
    const state = await api('GET', '/api/state');
    $('connection').textContent = state.connected ? 'connected: ' + state.description + ', address ' + state.address : 'not connected';
    $('busy').textContent = state.busy ? 'busy: ' + state.busy : '';
  } catch (error) {
    $('connection').textContent = 'the console does not answer';
  }
}

// ---- Image -----------------------------------------------------------------------------------

async function showImage() {
  const response = await api('GET', '/api/image.raw');
  const width = Number(response.headers.get('X-Image-Width'));
  const height = Number(response.headers.get('X-Image-Height'));
  const pixels = new Uint8Array(await response.arrayBuffer());
  const canvas = $('image');
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
  const context = canvas.getContext('2d');
  const picture = context.createImageData(width, height);
  // Row 0 of the image is the top row of the canvas.
  for (let i = 0; i < width * height; ++i) {
    picture.data[4 * i] = picture.data[4 * i + 1] = picture.data[4 * i + 2] = pixels[i];
    picture.data[4 * i + 3] = 255;
  }
  context.putImageData(picture, 0, 0);
}

async function captureOnce() {
  const answer = await api('POST', '/api/capture');
  const state = $('image-state');
  if (!answer.finger) {
    state.textContent = 'no finger';
    state.className = 'overlay no-finger';
    return;
  }
  await showImage();
  state.textContent = 'image ' + answer.image + ', ' + answer.width + ' x ' + answer.height;
  state.className = 'overlay';
}

async function captureContinuously() {
  while ($('continuous').checked) {
    try {
      await captureOnce();
    } catch (error) {
      if (!(error.answer && error.answer.busy)) {
        $('continuous').checked = false;
        say(describe(error), true);
        return;
      }
    }
    await sleep(300);
  }
}

// ---- Enrolment and library -------------------------------------------------------------------

function showEnrolStep(step) {
  $('job-step').textContent = step;
  let reached = false;
  const items = Array.from(document.querySelectorAll('#enrol-steps li'));
  const index = items.findIndex((item) => item.dataset.step === step);
  items.forEach((item, i) => {
    item.className = i === index ? 'current' : (index >= 0 && i < index) || (index < 0 && reached) ? 'done' : '';
  });
  if (step === 'Making the template') items.forEach((item) => { item.className = 'done'; });
}

async function enrol() {
  const given = $('enrol-slot').value.trim();
  const slot = given === '' ? null : Number(given);
  let force = false;
  if (slot !== null && library.used.includes(slot)) {
    if (!confirm('Slot ' + slot + ' already holds a template. Replace it?')) return;
    force = true;
  }
  say('enrolling: follow the steps');
  const result = await runJob('/api/enrol', { slot, force }, (view) => showEnrolStep(view.step));
  showEnrolStep('Making the template');
  $('job-step').textContent = 'Enrolled in slot ' + result.slot;
  say('enrolled in slot ' + result.slot);
  await refreshAfterChange();
  selectSlot(result.slot);
}

function selectSlot(slot) {
  selectedSlot = slot;
  $('selected-slot').textContent = slot === null ? 'none' : String(slot);
  for (const cell of document.querySelectorAll('.slot')) {
    cell.classList.toggle('selected', Number(cell.dataset.slot) === slot);
  }
}

// After a change of the library: the grid and the module's template count.
async function refreshAfterChange() {
  await refreshLibrary();
  await refreshModule();
}

async function refreshLibrary() {
  library = await api('GET', '/api/library');
  const grid = $('library-grid');
  grid.innerHTML = '';
  const used = new Set(library.used);
  for (let slot = 0; slot < library.size; ++slot) {
    const cell = document.createElement('div');
    cell.className = 'slot' + (used.has(slot) ? ' used' : '');
    cell.dataset.slot = slot;
    cell.textContent = slot;
    cell.title = 'slot ' + slot + (used.has(slot) ? ': template' : ': free');
    cell.addEventListener('click', () => selectSlot(slot));
    grid.appendChild(cell);
  }
  $('library-summary').textContent = library.used.length + ' of ' + library.size + ' slots hold a template';
  selectSlot(selectedSlot);
}

function needSlot() {
  if (selectedSlot === null) throw new Error('select a slot in the grid first');
  return selectedSlot;
}

async function verify() {
  const slot = needSlot();
  say('verifying slot ' + slot + ': place a finger');
  const result = await runJob('/api/library/' + slot + '/verify');
  $('result').textContent = (result.match ? 'match' : 'no match') + ' with slot ' + result.slot + ', score ' + result.score;
  say('verified slot ' + slot);
}

async function search() {
  say('searching: place a finger');
  const result = await runJob('/api/search');
  $('result').textContent = result.match ? 'found slot ' + result.slot + ', score ' + result.score : 'no match, score ' + result.score;
  say('search done');
}

async function deleteSlot() {
  const slot = needSlot();
  if (!confirm('Delete the template in slot ' + slot + '?')) return;
  await api('POST', '/api/library/' + slot + '/delete');
  say('deleted slot ' + slot);
  await refreshAfterChange();
}

async function emptyLibrary() {
  if (!confirm('Delete every template of the library?')) return;
  await api('POST', '/api/library/empty', { confirm: true });
  say('library emptied');
  await refreshAfterChange();
}

function saveBlob(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function templateGet() {
  const slot = needSlot();
  const response = await api('GET', '/api/templates/' + slot);
  const blob = await response.blob();
  saveBlob(blob, 'slot' + slot + '.tpl');
  say('template of slot ' + slot + ' saved (' + blob.size + ' bytes)');
}

async function templatePut(file) {
  const slot = needSlot();
  const bytes = await file.arrayBuffer();
  try {
    const answer = await api('POST', '/api/templates/' + slot, bytes, true);
    say('template from ' + file.name + ' stored in slot ' + answer.stored);
  } catch (error) {
    if (!(error.answer && error.answer.occupied !== undefined)) throw error;
    if (!confirm('Slot ' + slot + ' already holds a template. Replace it?')) return;
    const answer = await api('POST', '/api/templates/' + slot + '?force=1', bytes, true);
    say('template from ' + file.name + ' stored in slot ' + answer.stored);
  }
  await refreshAfterChange();
}

// ---- Module ----------------------------------------------------------------------------------

async function refreshModule() {
  const module = await api('GET', '/api/module');
  const rows = [
    ['templates stored', module.templates], ['library size', module.librarySize],
    ['security level', module.securityLevel], ['address', module.address],
    ['data packet', module.packetBytes + ' bytes'], ['speed', module.baud + ' bit/s'],
    ['system id', module.systemId], ['status register', module.statusRegister],
    ['table', module.raw]];
  $('security-level').value = String(module.securityLevel);
  $('packet-size').value = String(module.packetSizeCode);
  $('parameters').innerHTML = '';
  for (const [name, value] of rows) {
    const row = $('parameters').insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = value === undefined ? '' : String(value);
  }
}

async function setValue(path, value, what) {
  await api('POST', path, { value: Number(value) });
  say(what + ' set');
  await refreshModule();
}

async function setAddress() {
  const answer = await api('POST', '/api/module/address', { address: $('new-address').value.trim() });
  $('address').value = answer.address;
  say('the module now has the address ' + answer.address);
  await refreshModule();
}

async function setPassword() {
  const password = $('new-password').value.trim();
  $('new-password').value = '';
  await api('POST', '/api/module/password', { password });
  say('password set');
}

async function readNotepad() {
  const page = await api('GET', '/api/notepad/' + $('notepad-page').value);
  let bytes = page.hex.split(' ').map((pair) => parseInt(pair, 16));
  while (bytes.length && bytes[bytes.length - 1] === 0) bytes.pop();
  try {
    $('notepad-text').value = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes));
  } catch (error) {
    $('notepad-text').value = '';
  }
  $('notepad-hex').textContent = page.hex;
}

async function writeNotepad() {
  const page = await api('POST', '/api/notepad/' + $('notepad-page').value, { text: $('notepad-text').value });
  $('notepad-hex').textContent = page.hex;
  say('notepad page ' + page.page + ' written');
}

// ---- Firmware --------------------------------------------------------------------------------

function showProgress(position) {
  $('firmware-progress').value = position;
  $('firmware-percent').textContent = String(position);
}

async function firmware() {
  const file = $('firmware-file').files[0];
  if (!file) throw new Error('choose a firmware file first');
  const target = $('firmware-target').value.trim();
  if (!confirm('Download ' + file.name + ' (' + file.size + ' bytes) to address ' + target + '? This reprograms the module.')) return;
  showProgress(0);
  $('firmware-status').textContent = 'sending ' + file.name;
  const query = '?confirm=1&target=' + encodeURIComponent(target) + '&option=' +
      encodeURIComponent($('firmware-option').value) + '&acked=' + ($('firmware-acked').checked ? 1 : 0);
  try {
    await api('POST', '/api/firmware' + query, await file.arrayBuffer(), true);
    const result = await followJob((view) => {
      if (view.progress >= 0) showProgress(view.progress);
      $('firmware-status').textContent = view.step;
    });
    $('firmware-status').textContent = 'done: the module confirmed all ' + result.bytes + ' bytes';
    say('firmware downloaded');
  } catch (error) {
    $('firmware-status').textContent = 'failed: ' + describe(error);
    throw error;
  }
}

// ---- Traffic ---------------------------------------------------------------------------------

async function pollTraffic() {
  if (!$('traffic-on').checked) return;
  try {
    const answer = await api('GET', '/api/traffic?after=' + lastPacket);
    const pane = $('traffic');
    const atEnd = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
    for (const packet of answer.packets) {
      const line = document.createElement('div');
      line.className = packet.sent ? 'sent' : 'received';
      // As the trace shows a packet: its label and length, then its bytes.
      line.textContent = (packet.sent ? '\u2192 ' : '\u2190 ') + packet.label + ',\u957f\u5ea6=' + packet.length + '\n   ' + packet.hex;
      pane.appendChild(line);
      lastPacket = packet.number;
    }
    while (pane.childNodes.length > 1000) pane.removeChild(pane.firstChild);
    if (atEnd) pane.scrollTop = pane.scrollHeight;
  } catch (error) {
    // The state line says when the console is gone.
  }
}

// ---- Wiring ----------------------------------------------------------------------------------

function on(id, action) {
  $(id).addEventListener('click', () => attempt(action));
}

function fillChoices() {
  for (let multiplier = 1; multiplier <= 12; ++multiplier) {
    const option = document.createElement('option');
    option.value = multiplier;
    option.textContent = (multiplier * 9600) + ' bit/s';
    if (multiplier === 6) option.selected = true;
    $('baud').appendChild(option);
  }
  for (let page = 0; page < 16; ++page) {
    const option = document.createElement('option');
    option.value = option.textContent = page;
    $('notepad-page').appendChild(option);
  }
  $('save-bmp').href = withToken('/api/image.bmp');
  $('save-png').href = withToken('/api/image.png');
}

async function start() {
  fillChoices();
  on('connect', connect);
  on('disconnect', async () => { await api('POST', '/api/disconnect'); say('disconnected'); });
  on('refresh-ports', loadPorts);
  on('capture', captureOnce);
  $('continuous').addEventListener('change', () => { if ($('continuous').checked) captureContinuously(); });
  on('enrol', enrol);
  on('job-cancel', () => api('POST', '/api/job/cancel'));
  on('answer-yes', () => api('POST', '/api/job/answer', { yes: true }));
  on('answer-no', () => api('POST', '/api/job/answer', { yes: false }));
  on('verify', verify);
  on('search', search);
  on('delete', deleteSlot);
  on('empty', emptyLibrary);
  on('library-refresh', refreshLibrary);
  on('template-get', templateGet);
  $('template-file').addEventListener('change', () => {
    const file = $('template-file').files[0];
    $('template-file').value = '';
    if (file) attempt(() => templatePut(file));
  });
  on('module-refresh', refreshModule);
  on('set-security-level', () => setValue('/api/module/security-level', $('security-level').value, 'security level'));
  on('set-packet-size', () => setValue('/api/module/packet-size', $('packet-size').value, 'packet size'));
  on('set-address', setAddress);
  on('set-password', setPassword);
  on('notepad-read', readNotepad);
  on('notepad-write', writeNotepad);
  on('firmware-start', firmware);
  $('traffic-on').addEventListener('change', () => attempt(() => api('POST', '/api/traffic', { on: $('traffic-on').checked })));
  on('traffic-clear', () => { $('traffic').innerHTML = ''; });
  $('language').addEventListener('change', () => say(''));
  await attempt(async () => { texts = await api('GET', '/api/texts'); });
  await attempt(loadPorts);
  await pollState();
  setInterval(pollState, 1000);
  setInterval(pollTraffic, 700);
  document.body.dataset.ready = '1';
}

start();
