#include <syslog.h>
#include <unistd.h>

#include "platform/audit_event.h"
#include "registry/store_location_posix.h"

namespace audit {

namespace {

// syslog(3) reports nothing back: a system without a log daemon drops the
// line, and the apply goes on as it must.
class SyslogSink final : public Sink {
 public:
  void Write(const Event& E) override {
    openlog("ombrine", LOG_PID, LOG_USER);
    syslog(LOG_USER | (E.IsError() ? LOG_ERR : LOG_INFO), "%s", E.Line.c_str());
    closelog();
  }
};

}  // namespace

std::unique_ptr<Sink> NewSystemSink() { return std::make_unique<SyslogSink>(); }

std::optional<bool> ProcessElevated() { return geteuid() == 0; }

std::string RegistryPlace(RegistryView) { return "registry store " + registry::DefaultStorePath(); }

}  // namespace audit
