// The console page: everything goes through the JSON API of morvex-console, with the
// token of this run in every request. Every string the page shows comes from STRINGS, in
// English and Chinese; the library's status texts come from the console in both.
'use strict';

const token = document.querySelector('meta[name="console-token"]').content;
const $ = (id) => document.getElementById(id);

// ---- Strings ---------------------------------------------------------------------------------

const STRINGS = {
  title: ['Morvex console', 'Morvex 控制台'],
  language: ['Language', '语言'],
  tabConnect: ['Connect', '连接'],
  tabCapture: ['Live image and enrol', '实时图像与注册'],
  tabLibrary: ['Library', '指纹库'],
  tabModule: ['Module', '模块'],
  tabFirmware: ['Firmware', '固件'],
  tabTraffic: ['Traffic', '通信记录'],
  notConnected: ['not connected', '未连接'],
  connectedPill: ['connected: {what}, address {address}', '已连接：{what}，地址 {address}'],
  lostPill: ['disconnected: {what} does not answer', '已断开：{what} 没有应答'],
  busyPill: ['busy: {what}', '忙：{what}'],
  consoleGone: ['the console does not answer: is morvex-console still running?', '控制台没有应答：morvex-console 还在运行吗？'],
  consoleRestarted: ['The console was restarted: open the new address it printed (with its new token).', '控制台已重新启动：请打开它新打印的地址（带新的令牌）。'],
  restartedPill: ['console restarted', '控制台已重启'],
  openModule: ['Open a module', '打开模块'],
  link: ['Link', '连接方式'],
  linkAuto: ['auto (USB, mass storage, then COM1)', '自动（USB、U 盘，然后 COM1）'],
  linkSerial: ['serial port', '串口'],
  linkUsb: ['USB driver', 'USB 驱动'],
  linkUdisk: ['mass storage', 'U 盘'],
  port: ['Serial port', '串口号'],
  speed: ['Speed', '速率'],
  moduleNumber: ['Module number', '模块序号'],
  moduleNumberHint: ['which module on the USB or mass-storage link: 0 is the first', 'USB 或 U 盘连接上的第几个模块：0 为第一个'],
  address: ['Address', '地址'],
  addressHint: ['8 hex digits; FFFFFFFF reaches any module', '8 位十六进制数；FFFFFFFF 可访问任何模块'],
  password: ['Password', '密码'],
  passwordNone: ['none', '无'],
  passwordHint: ['8 hex digits, only if the module has a password', '8 位十六进制数，仅当模块设有密码时填写'],
  connect: ['Connect', '连接'],
  disconnect: ['Disconnect', '断开'],
  refreshPorts: ['Look for modules again', '重新查找模块'],
  found: ['What this machine has', '本机找到的设备'],
  connection: ['Connection', '当前连接'],
  connectFirst: ['Connect a module: choose its link and press Connect.', '请连接模块：选择连接方式，然后按“连接”。'],
  portsLine: ['Serial ports present: {serial}. USB driver modules: {usb}. Mass-storage modules: {udisk}.', '现有串口：{serial}。USB 驱动模块：{usb} 个。U 盘模块：{udisk} 个。'],
  portsNone: ['none', '无'],
  portsStale: ['(counted before the current operation)', '（在当前操作之前统计）'],
  portAbsent: ['absent', '不存在'],
  connecting: ['connecting\u2026', '正在连接\u2026'],
  connected: ['connected: {what}', '已连接：{what}'],
  disconnected: ['disconnected', '已断开'],
  keptConnection: ['The previous connection stays: {what}.', '原来的连接仍然保持：{what}。'],
  closedConnection: ['The previous connection ({what}) is closed now.', '原来的连接（{what}）现已关闭。'],
  moduleLost: ['The module stopped answering ({what}). The console connects again by itself when it is back.', '模块停止了应答（{what}）。模块恢复后，控制台会自动重新连接。'],
  moduleBack: ['The module answers again: reconnected to {what}.', '模块已恢复应答：已重新连接到 {what}。'],
  serialDesc: ['serial port COM{port} ({path}) at {baud} bit/s', '串口 COM{port}（{path}），{baud} bit/s'],
  autoDesc: ['{what}, found by auto open', '{what}，由自动打开找到'],
  usbDesc: ['USB driver module {index}', 'USB 驱动模块 {index}'],
  udiskDesc: ['mass-storage module {index}', 'U 盘模块 {index}'],
  liveImage: ['Live image', '实时图像'],
  noImageYet: ['No image yet: put a finger on the sensor and press Capture.', '还没有图像：请把手指放在传感器上，然后按“采集”。'],
  capture: ['Capture', '采集'],
  continuously: ['continuously', '连续采集'],
  saveBmp: ['Save BMP', '保存 BMP'],
  savePng: ['Save PNG', '保存 PNG'],
  noFinger: ['no finger on the sensor (the image shown is the last one)', '传感器上没有手指（显示的是上一幅图像）'],
  noFingerFirst: ['no finger on the sensor', '传感器上没有手指'],
  imageInfo: ['image {number}, {width} x {height}', '图像 {number}，{width} x {height}'],
  enrol: ['Enrol a finger', '注册手指'],
  slot: ['Slot', '编号'],
  firstFree: ['first free', '第一个空位'],
  enrolStart: ['Enrol', '注册'],
  cancel: ['Cancel', '取消'],
  stepPlace: ['Place a finger', '放上手指'],
  stepLift: ['Lift it', '抬起手指'],
  stepAgain: ['Place it again', '再次放上'],
  stepStore: ['Store the template', '保存模板'],
  yes: ['Yes', '是'],
  no: ['No', '否'],
  firstCapture: ['first capture', '第一次采集'],
  secondCapture: ['second capture', '第二次采集'],
  enrolling: ['enrolling: follow the steps', '正在注册：请按步骤操作'],
  enrolledIn: ['enrolled in slot {slot}', '已注册到编号 {slot}'],
  stopped: ['Stopped: {why}', '已停止：{why}'],
  confirmReplace: ['Slot {slot} already holds a template. Replace it? The finger enrolled there will no longer be recognised.', '编号 {slot} 已有模板。要替换吗？原来注册的手指将不再被识别。'],
  libraryConnect: ['Connect a module to see its library.', '连接模块后可查看其指纹库。'],
  librarySummary: ['{used} of {size} slots hold a template', '{size} 个编号中有 {used} 个存有模板'],
  libraryEmpty: ['The library is empty: enrol a finger under Live image and enrol.', '指纹库是空的：请在“实时图像与注册”中注册手指。'],
  goToSlot: ['Go to slot', '转到编号'],
  go: ['Go', '转到'],
  refresh: ['Read again', '重新读取'],
  selected: ['Selected slot', '选中的编号'],
  none: ['none', '无'],
  verify: ['Verify a finger against it', '用手指比对此模板'],
  templateGet: ['Save its template', '保存其模板'],
  templatePut: ['Store a template file here', '把模板文件存到这里'],
  search: ['Search the library for a finger', '在指纹库中搜索手指'],
  dangerZone: ['Deleting', '删除'],
  dangerNote: ['What is deleted here cannot be brought back.', '在这里删除的内容无法恢复。'],
  delete: ['Delete the selected template', '删除选中的模板'],
  empty: ['Empty the whole library', '清空整个指纹库'],
  slotFree: ['slot {slot}: free', '编号 {slot}：空'],
  slotUsed: ['slot {slot}: template', '编号 {slot}：有模板'],
  verifying: ['verifying slot {slot}: place a finger', '正在比对编号 {slot}：请放上手指'],
  verified: ['verified slot {slot}', '编号 {slot} 已比对'],
  matchResult: ['match with slot {slot}, score {score}', '与编号 {slot} 匹配，得分 {score}'],
  noMatchResult: ['no match with slot {slot}, score {score}', '与编号 {slot} 不匹配，得分 {score}'],
  searching: ['searching: place a finger', '正在搜索：请放上手指'],
  searchDone: ['search done', '搜索完成'],
  foundResult: ['found slot {slot}, score {score}', '找到编号 {slot}，得分 {score}'],
  notFoundResult: ['no match in the library, score {score}', '指纹库中没有匹配，得分 {score}'],
  confirmDelete: ['Delete the template in slot {slot}? The finger enrolled there will no longer be recognised.', '删除编号 {slot} 中的模板吗？原来注册的手指将不再被识别。'],
  deleted: ['deleted slot {slot}', '已删除编号 {slot}'],
  confirmEmpty: ['Delete all {count} templates of the library? Every enrolled finger will have to be enrolled again.', '删除指纹库中全部 {count} 个模板吗？所有已注册的手指都必须重新注册。'],
  emptied: ['library emptied', '指纹库已清空'],
  templateSaved: ['template of slot {slot} saved ({bytes} bytes)', '编号 {slot} 的模板已保存（{bytes} 字节）'],
  templateStored: ['template from {file} stored in slot {slot}', '{file} 中的模板已存到编号 {slot}'],
  parameters: ['Parameters', '参数'],
  readParameters: ['Read parameters', '读取参数'],
  paramTemplates: ['templates stored', '已存模板数'],
  paramLibrarySize: ['library size', '指纹库容量'],
  paramSecurity: ['security level', '安全等级'],
  paramAddress: ['address', '地址'],
  paramPacket: ['data packet', '数据包'],
  paramSpeed: ['speed', '速率'],
  paramSystemId: ['system id', '系统标识'],
  paramStatus: ['status register', '状态寄存器'],
  paramTable: ['table', '参数表'],
  bytesUnit: ['{n} bytes', '{n} 字节'],
  settings: ['Settings', '设置'],
  securityLevel: ['Security level', '安全等级'],
  packetSize: ['Data packet size', '数据包大小'],
  newAddress: ['New address', '新地址'],
  set: ['Set', '设置'],
  valueSet: ['{what} set', '{what}已设置'],
  addressSet: ['the module now has the address {address}', '模块的地址现在是 {address}'],
  confirmAddress: ['Give the module the address {address}? Every later command must carry it; write it down.', '把模块地址设为 {address} 吗？以后的每条命令都必须带上它，请记下来。'],
  passwordTitle: ['Password', '密码'],
  passwordIsSet: ['password set: the module has a password, which this console never shows', '已设密码：模块设有密码，本控制台从不显示它'],
  passwordNotSet: ['no password: the module answers without one', '未设密码：模块不需要密码即可应答'],
  passwordUnknown: ['connect to see whether a password is set', '连接后可查看是否设有密码'],
  newPassword: ['New password', '新密码'],
  repeatPassword: ['The same again', '再输入一次'],
  setPassword: ['Set the password', '设置密码'],
  passwordsDiffer: ['The two passwords differ.', '两次输入的密码不一致。'],
  confirmPassword: ['Set the new password? Without it the module cannot be opened again: write it down.', '设置新密码吗？没有它就无法再次打开模块，请记下来。'],
  passwordDone: ['password set', '密码已设置'],
  notepad: ['Notepad', '记事本'],
  notepadPage: ['Page', '页'],
  notepadText: ['Text', '文字'],
  notepadHint: ['up to 32 bytes', '最多 32 字节'],
  read: ['Read', '读取'],
  write: ['Write', '写入'],
  notepadWritten: ['notepad page {page} written', '记事本第 {page} 页已写入'],
  notepadNotText: ['This page does not hold text: its bytes are shown in hex below.', '此页不是文字：其字节以十六进制显示在下面。'],
  notepadBlank: ['This page is empty.', '此页是空的。'],
  firmwareNote: ['A firmware image reprograms the module. A wrong image can leave it unusable.', '固件映像会重新编程模块。错误的映像可能使模块无法使用。'],
  firmwareFile: ['Image file', '映像文件'],
  firmwareTarget: ['Target address', '目标地址'],
  firmwareOption: ['Option', '选项'],
  firmwareAcked: ['acknowledged every 4 KiB', '每 4 KiB 确认一次'],
  firmwareStart: ['Download to the module', '下载到模块'],
  confirmFirmware: ['Download {file} ({bytes} bytes) to address {target}? This reprograms the module; a wrong image can leave it unusable.', '把 {file}（{bytes} 字节）下载到地址 {target} 吗？这会重新编程模块；错误的映像可能使其无法使用。'],
  firmwareStep: ['sending {n} bytes to 0x{target}', '正在把 {n} 字节发送到 0x{target}'],
  firmwareSending: ['sending {file}', '正在发送 {file}'],
  firmwareDone: ['done: the module confirmed all {bytes} bytes', '完成：模块确认收到全部 {bytes} 字节'],
  firmwareFailed: ['failed: {why}', '失败：{why}'],
  firmwareDownloaded: ['firmware downloaded', '固件已下载'],
  record: ['record the packets', '记录数据包'],
  filter: ['Filter', '筛选'],
  filterHint: ['command or bytes', '命令或字节'],
  clear: ['Clear', '清除'],
  time: ['Time', '时间'],
  direction: ['Direction', '方向'],
  command: ['Command', '命令'],
  length: ['Length', '长度'],
  bytes: ['Bytes', '字节'],
  sent: ['sent', '发送'],
  received: ['received', '接收'],
  trafficEmpty: ['No packets yet: what the library sends and receives appears here.', '还没有数据包：库发送和接收的内容会显示在这里。'],
  trafficCount: ['{shown} packets shown, {dropped} dropped', '显示 {shown} 个数据包，丢弃 {dropped} 个'],
  answerTo: ['answer to {command}: {text}', '{command} 的应答：{text}'],
  dataPacket: ['data', '数据'],
  lastDataPacket: ['last data', '最后数据'],
  // Why a control cannot act, shown on hover.
  whyConnect: ['connect a module first', '请先连接模块'],
  whyBusy: ['wait: the module is busy with {what}', '请等待：模块正忙于{what}'],
  whyImage: ['take an image first', '请先采集图像'],
  whySlot: ['select a slot in the grid first', '请先在网格中选择编号'],
  whyUsedSlot: ['select a slot that holds a template', '请选择存有模板的编号'],
  whyTemplates: ['the library holds no template', '指纹库中没有模板'],
  whyFile: ['choose a firmware file first', '请先选择固件文件'],
  whyJob: ['nothing to cancel', '没有可取消的操作'],
  whyPassword: ['type the new password twice', '请输入两次新密码'],
  // The checks the page makes before sending.
  badInteger: ['{field} must be an integer from {lowest} to {highest}', '{field}必须是 {lowest} 到 {highest} 之间的整数'],
  badHex: ['{field} must be 8 hex digits', '{field}必须是 8 位十六进制数'],
  badBytes: ['{field} holds at most {n} bytes', '{field}最多 {n} 字节'],
  busyError: ['the module is busy with {what}; try again when it is done', '模块正忙于{what}，请在完成后再试'],
  requestFailed: ['the request failed: HTTP {status}', '请求失败：HTTP {status}'],
  noAnswerHint: ['Is it stopped, unplugged, or at another speed or address?', '模块是否已停止、已拔出，或者速率、地址不同？'],
  // The console's step and operation texts.
  'step:Reading the library': ['Reading the library', '正在读取指纹库'],
  'step:Place a finger on the sensor': ['Place a finger on the sensor', '请把手指放在传感器上'],
  'step:Lift the finger': ['Lift the finger', '请抬起手指'],
  'step:Place the same finger again': ['Place the same finger again', '请再次放上同一手指'],
  'step:Making the template': ['Making the template', '正在生成模板'],
  'busy:an enrolment': ['an enrolment', '注册'],
  'busy:verifying a finger': ['verifying a finger', '比对手指'],
  'busy:a search': ['a search', '搜索'],
  'busy:a firmware download': ['a firmware download', '固件下载'],
  'busy:a capture': ['a capture', '采集'],
  'busy:checking the module': ['checking the module', '检查模块'],
  'busy:connecting': ['connecting', '连接'],
};

// Command codes by the identifier of the packet that carries them.
const COMMANDS = {
  0x01: 'GetImage', 0x02: 'GenChar', 0x03: 'Match', 0x04: 'Search', 0x05: 'RegModule',
  0x06: 'StoreChar', 0x07: 'LoadChar', 0x08: 'UpChar', 0x09: 'DownChar', 0x0A: 'UpImage',
  0x0B: 'DownImage', 0x0C: 'DelChar', 0x0D: 'Empty', 0x0E: 'WriteReg', 0x0F: 'ReadParTable',
  0x10: 'Enroll', 0x11: 'Identify', 0x12: 'SetPwd', 0x13: 'VfyPwd', 0x14: 'GetRandomData',
  0x15: 'SetChipAddr', 0x17: 'PortControl', 0x18: 'WriteInfo', 0x19: 'ReadInfo',
  0x1B: 'HighSpeedSearch', 0x1C: 'GenBinImage', 0x1D: 'TemplateNum', 0x1E: 'DoUserDefine',
  0x1F: 'ReadIndexTable', 0x20: 'GetRawImage', 0x29: 'GetImage_Enroll', 0x36: 'ClearUlmFLAG',
  0x45: 'GetMark', 0x46: 'SelfTest', 0x50: 'OpenLED', 0x51: 'CloseLED', 0x52: 'GetImageFree',
  0x53: 'GetEcho', 0x56: 'SearchResBack', 0x60: 'EnterStandBy', 0x61: 'EnterISP',
};
const PID_COMMAND = 0x01, PID_DATA = 0x02, PID_ACK = 0x07, PID_END_DATA = 0x08;
const KEPT_TRAFFIC_ROWS = 1000;

function language() { return $('language').value === 'zh' ? 1 : 0; }

function t(key, values) {
  const entry = STRINGS[key];
  let text = entry ? entry[language()] : key;
  for (const [name, value] of Object.entries(values || {})) text = text.split('{' + name + '}').join(String(value));
  return text;
}

// A server's step or operation text in the page's language, when the table knows it.
function known(prefix, text) {
  return STRINGS[prefix + text] ? t(prefix + text) : text;
}

function applyLanguage() {
  document.documentElement.lang = language() ? 'zh-CN' : 'en';
  for (const element of document.querySelectorAll('[data-i18n]')) element.textContent = t(element.dataset.i18n);
  for (const element of document.querySelectorAll('[data-i18n-placeholder]')) element.placeholder = t(element.dataset.i18nPlaceholder);
  document.title = t('title');
  retranslateTraffic();
  render();
}

// ---- Requests --------------------------------------------------------------------------------

let texts = { en: {}, zh: {} };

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
  const table = texts[language() ? 'zh' : 'en'] || texts.en;
  return table[String(status)] || '';
}

// A failure as the person reads it: what failed, and the library's text of its status.
function describe(error) {
  const answer = error.answer || {};
  // The console's own words are English; the ones the page knows it says in its language.
  if (answer.busy) return t('busyError', { what: known('busy:', answer.busy) });
  if (error.httpStatus && !answer.error) return t('requestFailed', { status: error.httpStatus });
  if (error instanceof TypeError) return t('consoleGone');
  let text = error.message;
  if (answer.status !== undefined) text += ' \u2014 ' + statusText(answer.status) + ' (' + answer.status + ')';
  if (answer.noAnswer) text += '. ' + t('noAnswerHint');
  return text;
}

// Texts that say how things went keep how to make them, so a change of language redoes them.
const shown = {};

function show(id, make) {
  shown[id] = make;
  $(id).textContent = make();
}

function showAgain() {
  for (const [id, make] of Object.entries(shown)) $(id).textContent = make();
}

// The message line likewise, with its colour.
let message = null;

function say(make, isError) {
  message = { make: typeof make === 'function' ? make : () => make, isError };
  showMessage();
}

function showMessage() {
  const line = $('message');
  const text = message ? message.make() : '';
  line.hidden = text === '';
  line.textContent = text;
  line.className = message && message.isError ? 'error' : '';
}

async function attempt(action) {
  try {
    await action();
  } catch (error) {
    say(() => describe(error), true);
    return false;
  } finally {
    refreshControls();
  }
  return true;
}

// ---- Checks before sending -------------------------------------------------------------------

class FieldError extends Error {}

function fieldName(id) {
  const label = $(id).closest('label');
  const caption = label && label.querySelector('[data-i18n]');
  return caption ? caption.textContent : id;
}

function refuseField(id, text) {
  $(id).classList.add('invalid');
  $(id).focus();
  throw new FieldError(text);
}

function integerField(id, lowest, highest, fallback) {
  const text = $(id).value.trim();
  $(id).classList.remove('invalid');
  if (text === '' && fallback !== undefined) return fallback;
  const value = Number(text);
  if (!/^\d+$/.test(text) || value < lowest || value > highest)
    refuseField(id, t('badInteger', { field: fieldName(id), lowest, highest }));
  return value;
}

function hexField(id, optional) {
  const text = $(id).value.trim();
  $(id).classList.remove('invalid');
  if (text === '' && optional) return '';
  if (!/^[0-9a-fA-F]{8}$/.test(text)) refuseField(id, t('badHex', { field: fieldName(id) }));
  return text.toUpperCase();
}

// ---- State -----------------------------------------------------------------------------------

let state = null;       // the last /api/state
let consoleState = 'answering';  // or 'gone', 'restarted'
let lastNotice = null;
let library = null;     // { size, used }
let selectedSlot = null;
let foundSlot = null;
let imageNumber = 0;
let jobRunning = false;
let moduleTable = null;
let notepadBytes = null;

function linkWords(opened) {
  if (!opened) return '';
  let what;
  if (opened.link === 'USB driver') what = t('usbDesc', opened);
  else if (opened.link === 'mass storage') what = t('udiskDesc', opened);
  else what = t('serialDesc', opened);
  return opened.auto ? t('autoDesc', { what }) : what;
}

function render() {
  const pill = $('connection');
  if (consoleState === 'restarted') {
    pill.textContent = t('restartedPill');
    pill.className = 'pill lost';
  } else if (consoleState === 'gone') {
    pill.textContent = t('consoleGone');
    pill.className = 'pill lost';
  } else if (state && state.connected) {
    pill.textContent = t('connectedPill', { what: linkWords(state.opened), address: state.address });
    pill.className = 'pill ok';
  } else if (state && state.lost) {
    pill.textContent = t('lostPill', { what: linkWords(state.opened) });
    pill.className = 'pill lost';
  } else {
    pill.textContent = t('notConnected');
    pill.className = 'pill none';
  }
  pill.title = pill.textContent;
  const busy = $('busy');
  busy.hidden = !(state && state.busy && state.busy !== 'checking the module');
  if (!busy.hidden) busy.textContent = t('busyPill', { what: known('busy:', state.busy) });
  $('connection-detail').textContent = state && (state.connected || state.lost)
    ? pill.textContent : t('connectFirst');
  $('password-state').textContent = !state || !(state.connected || state.lost) ? t('passwordUnknown')
    : state.password ? t('passwordIsSet') : t('passwordNotSet');
  renderPorts();
  renderLibrary();
  renderModule();
  renderNotepad();
  renderTrafficCount();
  showImageState(imageState.key, imageState.values, imageState.className);
  showAgain();
  showMessage();
  refreshControls();
}

// Each control that can act only sometimes, with the reason it cannot now.
function controlRules() {
  const connected = !!(state && state.connected);
  const job = jobRunning || !!(state && state.job && state.job.running);
  const busyWith = state && state.busy ? known('busy:', state.busy) : '';
  const needModule = () => !connected ? t('whyConnect') : job ? t('whyBusy', { what: busyWith }) : '';
  const used = library ? new Set(library.used) : new Set();
  const needSlot = () => needModule() || (selectedSlot === null ? t('whySlot') : '');
  const needUsedSlot = () => needSlot() || (!used.has(selectedSlot) ? t('whyUsedSlot') : '');
  const needTemplates = () => needModule() || (!used.size ? t('whyTemplates') : '');
  const needImage = () => imageNumber ? '' : t('whyImage');
  return {
    connect: () => job ? t('whyBusy', { what: busyWith }) : '',
    disconnect: () => !(state && (state.connected || state.lost)) ? t('whyConnect') : job ? t('whyBusy', { what: busyWith }) : '',
    capture: needModule, continuous: needModule, enrol: needModule,
    'job-cancel': () => job ? '' : t('whyJob'),
    'save-bmp': needImage, 'save-png': needImage,
    'library-refresh': needModule, verify: needUsedSlot, 'template-get': needUsedSlot,
    'template-file': needSlot, search: needTemplates, delete: needUsedSlot, empty: needTemplates,
    'module-refresh': needModule, 'set-security-level': needModule, 'set-packet-size': needModule,
    'set-address': needModule, 'notepad-read': needModule, 'notepad-write': needModule,
    'set-password': () => needModule() || (!$('new-password').value || !$('new-password-again').value ? t('whyPassword') : ''),
    'firmware-start': () => needModule() || (!$('firmware-file').files.length ? t('whyFile') : ''),
  };
}

function refreshControls() {
  for (const [id, why] of Object.entries(controlRules())) {
    const element = $(id);
    const reason = why();
    if (element.tagName === 'A') {
      element.classList.toggle('disabled', reason !== '');
      element.setAttribute('aria-disabled', reason !== '' ? 'true' : 'false');
    } else {
      element.disabled = reason !== '';
    }
    // A disabled file field sits in its label: the label carries the reason.
    const holder = element.type === 'file' && element.hidden ? element.closest('label') : element;
    holder.title = reason;
    if (holder !== element) holder.classList.toggle('disabled', reason !== '');
  }
}

async function pollState() {
  try {
    state = await api('GET', '/api/state');
    consoleState = 'answering';
  } catch (error) {
    const refusedToken = error.httpStatus === 403 && error.answer && error.answer.refused === 'token';
    consoleState = refusedToken ? 'restarted' : 'gone';
    if (refusedToken) say(() => t('consoleRestarted'), true);
    render();
    return;
  }
  if (lastNotice !== null && state.noticeNumber !== lastNotice) {
    if (state.lost) {
      say(() => t('moduleLost', { what: linkWords(state.opened) }), true);
      $('continuous').checked = false;
    } else if (state.connected) {
      say(() => t('moduleBack', { what: linkWords(state.opened) }));
      attempt(refreshAfterChange);
    }
  }
  lastNotice = state.noticeNumber;
  render();
}

// ---- Connection ------------------------------------------------------------------------------

let ports = null;

function renderPorts() {
  if (!ports) return;
  const select = $('port');
  const chosen = select.value;
  select.innerHTML = '';
  for (const port of ports.serial) {
    const option = document.createElement('option');
    option.value = port.port;
    option.textContent = port.name + ' \u2192 ' + port.path + (port.present ? '' : ' (' + t('portAbsent') + ')');
    select.appendChild(option);
  }
  if (chosen) select.value = chosen;
  const present = ports.serial.filter((port) => port.present).map((port) => port.name + ' (' + port.path + ')');
  $('ports').textContent = t('portsLine', { serial: present.join(', ') || t('portsNone'), usb: ports.usb, udisk: ports.massStorage }) +
      (ports.counted ? '' : ' ' + t('portsStale'));
}

async function loadPorts() {
  ports = await api('GET', '/api/ports');
  renderPorts();
}

async function connect() {
  const request = {
    link: $('link').value,
    port: Number($('port').value || 1),
    baud: Number($('baud').value),
    index: integerField('index', 0, 127),
    address: hexField('address'),
    password: hexField('password', true),
  };
  // The page keeps no password, not even for a second try.
  $('password').value = '';
  say(() => t('connecting'));
  try {
    const answer = await api('POST', '/api/connect', request);
    say(() => t('connected', { what: linkWords(answer.opened) }));
  } catch (error) {
    const answer = error.answer || {};
    say(() => describe(error) + (answer.kept ? ' ' + t('keptConnection', { what: linkWords(answer.kept) })
      : answer.closed ? ' ' + t('closedConnection', { what: linkWords(answer.closed) }) : ''), true);
    await pollState();
    return;
  }
  await pollState();
  await refreshAfterChange();
}

async function disconnect() {
  await api('POST', '/api/disconnect');
  say(() => t('disconnected'));
  library = null;
  moduleTable = null;
  await pollState();
}

// ---- Image -----------------------------------------------------------------------------------

async function drawLastImage(canvases) {
  const response = await api('GET', '/api/image.raw');
  const width = Number(response.headers.get('X-Image-Width'));
  const height = Number(response.headers.get('X-Image-Height'));
  const pixels = new Uint8Array(await response.arrayBuffer());
  for (const canvas of canvases) {
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    const picture = context.createImageData(width, height);
    // Row 0 of the image is the top row of the canvas.
    for (let i = 0; i < width * height; ++i) {
      picture.data[4 * i] = picture.data[4 * i + 1] = picture.data[4 * i + 2] = pixels[i];
      picture.data[4 * i + 3] = 255;
    }
    context.putImageData(picture, 0, 0);
  }
  const main = $('image');
  main.style.width = width + 'px';
  main.style.height = height + 'px';
}

let imageState = { key: 'noImageYet' };

function showImageState(key, values, className) {
  imageState = { key, values, className };
  const badge = $('image-state');
  badge.textContent = t(key, values);
  badge.className = 'badge' + (className ? ' ' + className : '');
}

async function captureOnce() {
  const answer = await api('POST', '/api/capture');
  if (!answer.finger) {
    // The last image stays as it was; the badge beside it says the sensor is empty.
    showImageState(imageNumber ? 'noFinger' : 'noFingerFirst', {}, 'no-finger');
    return;
  }
  await drawLastImage([$('image')]);
  imageNumber = answer.image;
  showImageState('imageInfo', { number: answer.image, width: answer.width, height: answer.height }, 'fresh');
  refreshControls();  // the save buttons, in the continuous view too
}

async function captureContinuously() {
  while ($('continuous').checked) {
    try {
      await captureOnce();
    } catch (error) {
      if (!(error.answer && error.answer.busy)) {
        $('continuous').checked = false;
        say(() => describe(error), true);
        return;
      }
    }
    await sleep(300);
  }
}

function saveImage(event) {
  if (!imageNumber) event.preventDefault();
}

// ---- Jobs ------------------------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows the running job until it ends; onView sees each view. Returns the result or throws.
async function followJob(onView) {
  jobRunning = true;
  refreshControls();
  try {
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
  } finally {
    jobRunning = false;
    $('question').hidden = true;
    // The controls follow the job's end at once, not at the next poll.
    await pollState();
    // Counted while the job ran, the module counts were the old ones.
    if (ports && !ports.counted) await loadPorts().catch(() => {});
    // A page loaded while the job ran could not read the library then.
    if (!library && state && state.connected) await refreshAfterChange().catch(() => {});
  }
}

function showStep(step) {
  show('job-step', () => known('step:', step));
}

function showEnrolStep(step) {
  showStep(step);
  const items = Array.from(document.querySelectorAll('#enrol-steps li'));
  const index = items.findIndex((item) => item.dataset.step === step);
  if (index < 0) return;
  items.forEach((item, i) => { item.className = i === index ? 'current' : i < index ? 'done' : ''; });
}

function resetEnrolSteps() {
  for (const item of document.querySelectorAll('#enrol-steps li')) item.className = '';
}

let shownCaptures = 0;

// Draws the job's new capture into its place (the first or the second).
function followCaptures(view) {
  const captures = view.captures || [];
  if (captures.length === shownCaptures) return;
  shownCaptures = captures.length;
  const place = $('enrol-capture-' + Math.min(captures.length, 2));
  imageNumber = captures[captures.length - 1];
  drawLastImage([place, $('image')]).catch(() => {});
  showImageState('imageInfo', { number: imageNumber, width: 256, height: 288 }, 'fresh');
}

function clearCaptures() {
  shownCaptures = 0;
  for (const id of ['enrol-capture-1', 'enrol-capture-2']) {
    const canvas = $(id);
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  }
}

async function followEnrolment() {
  let result;
  try {
    result = await followJob((view) => {
      showEnrolStep(view.step);
      followCaptures(view);
    });
  } catch (error) {
    resetEnrolSteps();
    showStep('');
    show('job-step', () => t('stopped', { why: describe(error) }));
    throw error;
  }
  for (const item of document.querySelectorAll('#enrol-steps li')) item.className = 'done';
  showStep('');
  show('job-step', () => t('enrolledIn', { slot: result.slot }));
  say(() => t('enrolledIn', { slot: result.slot }));
  await refreshAfterChange();
  selectSlot(result.slot);
}

async function enrol() {
  const slot = integerField('enrol-slot', 0, library ? library.size - 1 : 65535, null);
  let force = false;
  if (slot !== null && library && library.used.includes(slot)) {
    if (!confirm(t('confirmReplace', { slot }))) return;
    force = true;
  }
  resetEnrolSteps();
  clearCaptures();
  say(() => t('enrolling'));
  const body = { force };
  if (slot !== null) body.slot = slot;
  await api('POST', '/api/enrol', body);
  await followEnrolment();
}

// ---- Library ---------------------------------------------------------------------------------

function renderLibrary() {
  const grid = $('library-grid');
  $('selected-slot').textContent = selectedSlot === null ? t('none') : String(selectedSlot);
  if (!library) {
    grid.innerHTML = '';
    grid.hidden = true;
    $('library-summary').textContent = t('libraryConnect');
    return;
  }
  grid.hidden = false;
  const used = new Set(library.used);
  if (grid.childElementCount !== library.size) {
    grid.innerHTML = '';
    for (let slot = 0; slot < library.size; ++slot) {
      const cell = document.createElement('div');
      cell.className = 'slot';
      cell.dataset.slot = slot;
      cell.textContent = slot;
      cell.addEventListener('click', () => selectSlot(slot));
      grid.appendChild(cell);
    }
  }
  for (const cell of grid.children) {
    const slot = Number(cell.dataset.slot);
    cell.classList.toggle('used', used.has(slot));
    cell.classList.toggle('selected', slot === selectedSlot);
    cell.classList.toggle('found', slot === foundSlot);
    cell.title = t(used.has(slot) ? 'slotUsed' : 'slotFree', { slot });
  }
  $('library-summary').textContent = library.used.length
    ? t('librarySummary', { used: library.used.length, size: library.size })
    : t('librarySummary', { used: 0, size: library.size }) + '. ' + t('libraryEmpty');
}

function selectSlot(slot) {
  selectedSlot = slot;
  renderLibrary();
  refreshControls();
  const cell = document.querySelector('.slot[data-slot="' + slot + '"]');
  if (cell) cell.scrollIntoView({ block: 'nearest' });
}

async function refreshLibrary() {
  library = await api('GET', '/api/library');
  renderLibrary();
}

// After a change of the library: the grid and the module's table.
async function refreshAfterChange() {
  await refreshLibrary();
  await refreshModule();
}

function needSlot() {
  if (selectedSlot === null) throw new Error(t('whySlot'));
  return selectedSlot;
}

async function followVerify(slot) {
  const result = await followJob((view) => showStep(view.step));
  show('result', () => t(result.match ? 'matchResult' : 'noMatchResult', result));
  say(() => t('verified', { slot: result.slot }));
  showStep('');
  if (slot === undefined) selectSlot(result.slot);
}

async function verify() {
  const slot = needSlot();
  say(() => t('verifying', { slot }));
  await api('POST', '/api/library/' + slot + '/verify');
  await followVerify(slot);
}

async function followSearch() {
  const result = await followJob((view) => showStep(view.step));
  foundSlot = result.match ? result.slot : null;
  show('result', () => t(result.match ? 'foundResult' : 'notFoundResult', result));
  say(() => t('searchDone'));
  showStep('');
  if (result.match) selectSlot(result.slot);
}

async function search() {
  say(() => t('searching'));
  foundSlot = null;
  await api('POST', '/api/search');
  await followSearch();
}

async function deleteSlot() {
  const slot = needSlot();
  if (!confirm(t('confirmDelete', { slot }))) return;
  await api('POST', '/api/library/' + slot + '/delete');
  say(() => t('deleted', { slot }));
  await refreshAfterChange();
}

async function emptyLibrary() {
  if (!confirm(t('confirmEmpty', { count: library.used.length }))) return;
  await api('POST', '/api/library/empty', { confirm: true });
  say(() => t('emptied'));
  await refreshAfterChange();
}

function jumpToSlot() {
  const slot = integerField('slot-search', 0, library ? library.size - 1 : 65535);
  selectSlot(slot);
}

function saveFile(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

async function templateGet() {
  const slot = needSlot();
  const response = await api('GET', '/api/templates/' + slot);
  const blob = await response.blob();
  const href = URL.createObjectURL(blob);
  saveFile(href, 'slot' + slot + '.tpl');
  setTimeout(() => URL.revokeObjectURL(href), 10000);
  say(() => t('templateSaved', { slot, bytes: blob.size }));
}

async function templatePut(file) {
  const slot = needSlot();
  const bytes = await file.arrayBuffer();
  let answer;
  try {
    answer = await api('POST', '/api/templates/' + slot, bytes, true);
  } catch (error) {
    if (!(error.answer && error.answer.occupied !== undefined)) throw error;
    if (!confirm(t('confirmReplace', { slot }))) return;
    answer = await api('POST', '/api/templates/' + slot + '?force=1', bytes, true);
  }
  say(() => t('templateStored', { file: file.name, slot: answer.stored }));
  await refreshAfterChange();
}

// ---- Module ----------------------------------------------------------------------------------

function renderModule() {
  const table = $('parameters');
  table.innerHTML = '';
  if (!moduleTable) return;
  const module = moduleTable;
  const rows = [
    ['paramTemplates', module.templates], ['paramLibrarySize', module.librarySize],
    ['paramSecurity', module.securityLevel], ['paramAddress', module.address],
    ['paramPacket', t('bytesUnit', { n: module.packetBytes })], ['paramSpeed', module.baud + ' bit/s'],
    ['paramSystemId', module.systemId], ['paramStatus', module.statusRegister], ['paramTable', module.raw]];
  for (const [key, value] of rows) {
    const row = table.insertRow();
    row.insertCell().textContent = t(key);
    row.insertCell().textContent = value === undefined ? '' : String(value);
    row.dataset.name = key;
  }
}

async function refreshModule() {
  moduleTable = await api('GET', '/api/module');
  $('security-level').value = String(moduleTable.securityLevel);
  $('packet-size').value = String(moduleTable.packetSizeCode);
  renderModule();
}

async function setValue(path, value, key) {
  await api('POST', path, { value: Number(value) });
  say(() => t('valueSet', { what: t(key) }));
  await refreshModule();
}

async function setAddress() {
  const address = hexField('new-address');
  if (!confirm(t('confirmAddress', { address }))) return;
  const answer = await api('POST', '/api/module/address', { address });
  $('address').value = answer.address;
  say(() => t('addressSet', { address: answer.address }));
  await pollState();
  await refreshModule();
}

async function setPassword() {
  const password = hexField('new-password');
  if ($('new-password-again').value.trim().toUpperCase() !== password) refuseField('new-password-again', t('passwordsDiffer'));
  if (!confirm(t('confirmPassword'))) return;
  $('new-password').value = $('new-password-again').value = '';
  await api('POST', '/api/module/password', { password });
  say(() => t('passwordDone'));
  await pollState();
}

function renderNotepad() {
  if (notepadBytes === null) return;
  const bytes = notepadBytes.slice();
  while (bytes.length && bytes[bytes.length - 1] === 0) bytes.pop();
  $('notepad-hex').textContent = notepadBytes.map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join(' ');
  let text = null;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes));
    // Control characters are not text a person wrote in the field.
    if (/[\u0000-\u001f\u007f]/.test(text)) text = null;
  } catch (error) {
    text = null;
  }
  $('notepad-note').textContent = text === null ? t('notepadNotText') : bytes.length ? '' : t('notepadBlank');
  return text;
}

async function readNotepad() {
  const page = await api('GET', '/api/notepad/' + $('notepad-page').value);
  notepadBytes = page.hex.split(' ').map((pair) => parseInt(pair, 16));
  const text = renderNotepad();
  $('notepad-text').value = text === null ? '' : text;
}

async function writeNotepad() {
  const text = $('notepad-text').value;
  const size = new TextEncoder().encode(text).length;
  if (size > 32) refuseField('notepad-text', t('badBytes', { field: fieldName('notepad-text'), n: 32 }));
  const page = await api('POST', '/api/notepad/' + $('notepad-page').value, { text });
  notepadBytes = page.hex.split(' ').map((pair) => parseInt(pair, 16));
  renderNotepad();
  say(() => t('notepadWritten', { page: page.page }));
}

// ---- Firmware --------------------------------------------------------------------------------

function showProgress(position) {
  $('firmware-progress').value = position;
  $('firmware-percent').textContent = String(position);
}

async function followFirmware() {
  try {
    const result = await followJob((view) => {
      if (view.progress >= 0) showProgress(view.progress);
      const sending = /^Sending (\d+) bytes to 0x(\w+)$/.exec(view.step || '');
      show('firmware-status', () => sending ? t('firmwareStep', { n: sending[1], target: sending[2] }) : view.step);
    });
    show('firmware-status', () => t('firmwareDone', { bytes: result.bytes }));
    say(() => t('firmwareDownloaded'));
  } catch (error) {
    show('firmware-status', () => t('firmwareFailed', { why: describe(error) }));
    throw error;
  }
}

async function firmware() {
  const file = $('firmware-file').files[0];
  if (!file) throw new Error(t('whyFile'));
  const target = hexField('firmware-target');
  const option = integerField('firmware-option', 0, 255);
  if (!confirm(t('confirmFirmware', { file: file.name, bytes: file.size, target }))) return;
  showProgress(0);
  show('firmware-status', () => t('firmwareSending', { file: file.name }));
  const query = '?confirm=1&target=' + target + '&option=' + option + '&acked=' + ($('firmware-acked').checked ? 1 : 0);
  await api('POST', '/api/firmware' + query, await file.arrayBuffer(), true);
  await followFirmware();
}

// ---- Traffic ---------------------------------------------------------------------------------

let lastPacket = 0;
let droppedPackets = 0;
let lastCommand = '';

function hexByte(byte) { return '0x' + byte.toString(16).toUpperCase().padStart(2, '0'); }

// What a packet is: the command it carries, or the answer to the last command with the
// library's text of its confirmation code.
function packetName(hex) {
  const bytes = hex.split(' ');
  if (bytes.length < 10 || bytes[0] !== 'EF' || bytes[1] !== '01') return '';
  const identifier = parseInt(bytes[6], 16);
  const code = parseInt(bytes[9], 16);
  if (identifier === PID_COMMAND) {
    lastCommand = Number.isNaN(code) ? '?' : (COMMANDS[code] || 'command') + ' (' + hexByte(code) + ')';
    return lastCommand;
  }
  if (identifier === PID_ACK) {
    const text = Number.isNaN(code) ? '' : statusText(code) || hexByte(code);
    return t('answerTo', { command: lastCommand || '?', text });
  }
  if (identifier === PID_DATA) return t('dataPacket');
  if (identifier === PID_END_DATA) return t('lastDataPacket');
  return '';
}

function timeOf(milliseconds) {
  const when = new Date(milliseconds);
  const two = (n) => String(n).padStart(2, '0');
  return two(when.getHours()) + ':' + two(when.getMinutes()) + ':' + two(when.getSeconds()) + '.' + String(when.getMilliseconds()).padStart(3, '0');
}

function matchesFilter(row) {
  const filter = $('traffic-filter').value.trim().toLowerCase();
  return filter === '' || row.textContent.toLowerCase().includes(filter);
}

function renderTrafficCount() {
  const rows = $('traffic').rows.length;
  $('traffic-empty').hidden = rows > 0;
  $('traffic-count').textContent = t('trafficCount', { shown: rows, dropped: droppedPackets });
}

function retranslateTraffic() {
  lastCommand = '';
  for (const row of $('traffic').rows) {
    const sent = row.dataset.sent === '1';
    row.cells[1].textContent = (sent ? '\u2192 ' : '\u2190 ') + t(sent ? 'sent' : 'received');
    row.cells[2].textContent = packetName(row.cells[4].textContent);
  }
}

function applyFilter() {
  for (const row of $('traffic').rows) row.hidden = !matchesFilter(row);
}

async function pollTraffic() {
  if (!$('traffic-on').checked) return;
  let answer;
  try {
    answer = await api('GET', '/api/traffic?after=' + lastPacket);
  } catch (error) {
    return;  // the state line says when the console is gone
  }
  const frame = $('traffic-frame');
  const atEnd = frame.scrollTop + frame.clientHeight >= frame.scrollHeight - 4;
  const body = $('traffic');
  for (const packet of answer.packets) {
    // Numbers have no gaps: a gap is what the console no longer kept.
    if (lastPacket && packet.number > lastPacket + 1) droppedPackets += packet.number - lastPacket - 1;
    lastPacket = packet.number;
    const row = body.insertRow();
    row.className = packet.sent ? 'sent' : 'received';
    row.dataset.sent = packet.sent ? '1' : '0';
    row.insertCell().textContent = timeOf(packet.time);
    row.insertCell().textContent = (packet.sent ? '\u2192 ' : '\u2190 ') + t(packet.sent ? 'sent' : 'received');
    const name = row.insertCell();
    name.className = 'name';
    name.textContent = packetName(packet.hex);
    row.insertCell().textContent = String(packet.length);
    row.insertCell().textContent = packet.hex;
    row.hidden = !matchesFilter(row);
  }
  while (body.rows.length > KEPT_TRAFFIC_ROWS) {
    body.deleteRow(0);
    ++droppedPackets;
  }
  renderTrafficCount();
  if (atEnd) frame.scrollTop = frame.scrollHeight;
}

// ---- Wiring ----------------------------------------------------------------------------------

function on(id, action) {
  $(id).addEventListener('click', () => attempt(action));
}

function onSubmit(id, action) {
  $(id).addEventListener('submit', (event) => {
    event.preventDefault();
    attempt(action);
  });
}

function showTab(name) {
  for (const button of document.querySelectorAll('#tabs button')) button.classList.toggle('active', button.dataset.tab === name);
  for (const panel of document.querySelectorAll('.panel')) panel.hidden = panel.id !== 'tab-' + name;
  const active = document.querySelector('#tabs button.active');
  if (active) active.scrollIntoView({ block: 'nearest', inline: 'center' });
  if (location.hash !== '#' + name) history.replaceState(null, '', location.pathname + location.search + '#' + name);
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
}

// A reload in the middle of a job picks it up where it is.
async function resumeJob() {
  const job = await api('GET', '/api/job');
  if (!job.running) return;
  const follow = { enrol: followEnrolment, verify: followVerify, search: followSearch, firmware: followFirmware }[job.kind];
  const tab = { enrol: 'capture', verify: 'library', search: 'library', firmware: 'firmware' }[job.kind];
  if (!follow) return;
  showTab(tab);
  if (job.kind === 'enrol') {
    // Captures of the job before the reload: the last one is the console's last image.
    shownCaptures = Math.max((job.captures || []).length - 1, 0);
  }
  attempt(follow);
}

async function start() {
  fillChoices();
  for (const button of document.querySelectorAll('#tabs button')) button.addEventListener('click', () => showTab(button.dataset.tab));
  onSubmit('connect-form', connect);
  on('disconnect', disconnect);
  on('refresh-ports', loadPorts);
  on('capture', captureOnce);
  $('continuous').addEventListener('change', () => { if ($('continuous').checked) captureContinuously(); });
  $('save-bmp').href = withToken('/api/image.bmp');
  $('save-png').href = withToken('/api/image.png');
  $('save-bmp').addEventListener('click', saveImage);
  $('save-png').addEventListener('click', saveImage);
  onSubmit('enrol-form', enrol);
  on('job-cancel', () => api('POST', '/api/job/cancel'));
  on('answer-yes', () => api('POST', '/api/job/answer', { yes: true }));
  on('answer-no', () => api('POST', '/api/job/answer', { yes: false }));
  onSubmit('slot-jump', jumpToSlot);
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
  onSubmit('security-form', () => setValue('/api/module/security-level', $('security-level').value, 'securityLevel'));
  onSubmit('packet-form', () => setValue('/api/module/packet-size', $('packet-size').value, 'packetSize'));
  onSubmit('address-form', setAddress);
  onSubmit('password-form', setPassword);
  for (const id of ['new-password', 'new-password-again']) $(id).addEventListener('input', refreshControls);
  on('notepad-read', readNotepad);
  onSubmit('notepad-form', writeNotepad);
  onSubmit('firmware-form', firmware);
  $('firmware-file').addEventListener('change', refreshControls);
  $('traffic-on').addEventListener('change', () => attempt(() => api('POST', '/api/traffic', { on: $('traffic-on').checked })));
  $('traffic-filter').addEventListener('input', applyFilter);
  on('traffic-clear', () => { $('traffic').innerHTML = ''; droppedPackets = 0; renderTrafficCount(); });
  $('language').addEventListener('change', applyLanguage);
  // A field marked wrong is unmarked as soon as it is changed.
  for (const input of document.querySelectorAll('input')) input.addEventListener('input', () => input.classList.remove('invalid'));
  if (navigator.language && navigator.language.startsWith('zh')) $('language').value = 'zh';
  const tab = location.hash.slice(1);
  showTab(document.querySelector('#tabs button[data-tab="' + tab + '"]') ? tab : 'connect');
  applyLanguage();
  await attempt(async () => { texts = await api('GET', '/api/texts'); });
  await attempt(loadPorts);
  await pollState();
  if (state && state.connected) await attempt(refreshAfterChange);
  if (state && state.image) {
    imageNumber = state.image;
    await attempt(() => drawLastImage([$('image')]));
    showImageState('imageInfo', { number: imageNumber, width: 256, height: 288 }, 'fresh');
  }
  await attempt(resumeJob);
  setInterval(pollState, 1000);
  setInterval(pollTraffic, 700);
  document.body.dataset.ready = '1';
}

start();
