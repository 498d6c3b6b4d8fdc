// The verifier's report path: one handler for the whole process, by default
// printing the violation and aborting, as a checked system would stop.
#include "kernel/verifier.h"

#include <cstdio>
#include <cstdlib>

namespace kernel::verifier {
namespace {

std::mutex gHandlerLock;
// When this is empty, Report falls back to printing the violation and aborting.
Handler gHandler;

}  // namespace

const char* RuleName(Rule rule) {
  switch (rule) {
    case Rule::Irql:
      return "IRQL rule";
    case Rule::DoubleCompletion:
      return "request completed twice";
    case Rule::IrpAfterCompletion:
      return "request used after completion";
    case Rule::DeletedDevice:
      return "deleted device used";
    case Rule::DeleteAttachedDevice:
      return "device deleted with a device attached above it";
    case Rule::PoolLeak:
      return "pool left allocated at unload";
    case Rule::PoolMisuse:
      return "pool freed wrongly";
    case Rule::SpinLock:
      return "spin lock misuse";
    case Rule::CancelRoutine:
      return "cancel routine misuse";
    case Rule::RequestStatus:
      return "request completed with a bad status";
    case Rule::StackLocations:
      return "no stack location left";
    case Rule::CorruptList:
      return "corrupt list entry";
  }
  // Reached only by a value outside the listed rules.
  return "unknown rule";
}

Handler SetHandler(Handler handler) {
  std::lock_guard lock(gHandlerLock);
  Handler previous = std::move(gHandler);
  gHandler = std::move(handler);
  // Returned so the caller can put it back, as Collector's destructor does.
  return previous;
}

void Report(Rule rule, std::string message) {
  Handler handler;
  {
    std::lock_guard lock(gHandlerLock);
    // The handler is copied under the lock and called outside it, so it may itself call SetHandler
    // or Report without deadlock, and a concurrent SetHandler cannot destroy the function while it
    // runs.
    handler = gHandler;
  }
  Violation violation{rule, std::move(message)};
  if (handler) {
    handler(violation);
    return;
  }
  std::fprintf(stderr, "kernel verifier: %s: %s\n", RuleName(rule), violation.message.c_str());
  std::fflush(stderr);
  std::abort();
}

Collector::Collector() {
  // The lambda captures this, so the Collector must outlive its installation; nested Collectors
  // each restore the handler they replaced, so they unwind in reverse order of construction.
  m_previous = SetHandler([this](const Violation& violation) {
    std::lock_guard lock(m_lock);
    m_violations.push_back(violation);
  });
}

Collector::~Collector() { SetHandler(std::move(m_previous)); }

std::vector<Violation> Collector::Violations() const {
  std::lock_guard lock(m_lock);
  return m_violations;
}

std::size_t Collector::Count(Rule rule) const {
  std::lock_guard lock(m_lock);
  std::size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& v : m_violations) n += v.rule == rule;
  return n;
}

void Collector::Clear() {
  std::lock_guard lock(m_lock);
  m_violations.clear();
}

}  // namespace kernel::verifier
