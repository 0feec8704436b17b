#include "module_session.h"

namespace morvex::console {

// Ends the operation this lease held before taking over the other; assigning an empty Lease is
// thus the way to release early.
Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (session_ != nullptr) session_->End();
    session_ = other.session_;
    other.session_ = nullptr;
  }
  return *this;
}

Lease::~Lease() {
  if (session_ != nullptr) session_->End();
}

ModuleLink Lease::Link() const {
  std::lock_guard<std::mutex> lock(session_->mutex_);
  return session_->link_;
}

void Lease::SetLink(const ModuleLink& link) {
  std::lock_guard<std::mutex> lock(session_->mutex_);
  session_->link_ = link;
}

ModuleSession::~ModuleSession() {
  if (link_.Open()) KelCloseDeviceEx(link_.handle);
}

Lease ModuleSession::TryBegin(const std::string& operation, std::string* busyWith) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!busyWith_.empty()) {
    *busyWith = busyWith_;
    return Lease();
  }
  busyWith_ = operation;
  return Lease(this);
}

void ModuleSession::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  busyWith_.clear();
}

SessionView ModuleSession::View() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {link_, busyWith_, lost_, notice_, noticeNumber_};
}

void ModuleSession::ReportSilence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_ || !link_.Open()) return;
  lost_ = true;
  notice_ = "disconnected: the module stopped answering on " + link_.description;
  ++noticeNumber_;
}

void ModuleSession::SetLost(bool lost, const std::string& notice) const {
  std::lock_guard<std::mutex> lock(mutex_);
  lost_ = lost;
  if (notice.empty()) return;
  notice_ = notice;
  ++noticeNumber_;
}

bool ModuleSession::Lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

}  // namespace morvex::console
