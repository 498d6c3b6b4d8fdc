// The verifier: rule checks the kernel makes on every driver that runs on it.
// A broken rule is reported to the handler, which by default prints the violation
// and aborts; tests install their own handler (or a Collector) to see it fire.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kernel::verifier {

enum class Rule {
  Irql,                  // a routine called at an IRQL it does not allow, or IRQL left changed
  DoubleCompletion,      // a request completed a second time
  IrpAfterCompletion,    // a request touched after it completed
  DeletedDevice,         // a deleted device object used
  DeleteAttachedDevice,  // a device deleted while attached to one below it or with one above it
  PoolLeak,              // pool left allocated when its driver unloaded
  PoolMisuse,            // a free of memory that is not allocated, or with the wrong tag
  SpinLock,              // a spin lock acquired twice or released by a thread that does not hold it
  CancelRoutine,         // a request completed with a cancel routine set, or the cancel lock kept
  RequestStatus,         // a request completed with STATUS_PENDING or too much output
  StackLocations,        // a request passed down with no stack location left
  CorruptList,           // a list entry whose neighbours do not point back at it
};

struct Violation {
  Rule rule;
  std::string message;
};

using Handler = std::function<void(const Violation&)>;

const char* RuleName(Rule rule);

// Installs a handler and returns the previous one; an empty handler restores
// the default (print and abort).
Handler SetHandler(Handler handler);

// Reports a violation to the current handler. When the handler returns, the
// kernel goes on in the safest way it can (it ignores the faulty call).
void Report(Rule rule, std::string message);

// Collects every violation while it lives, instead of aborting.
class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::vector<Violation> Violations() const;
  std::size_t Count(Rule rule) const;
  bool Fired(Rule rule) const { return Count(rule) != 0; }
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<Violation> m_violations;
  Handler m_previous;
};

}  // namespace kernel::verifier
