#include "platform/condition_variable.h"

#include <windows.h>

#include <new>

namespace yxplatform {

namespace {

CONDITION_VARIABLE* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<CONDITION_VARIABLE*>(storage));
}

}  // namespace

// A condition variable is one pointer, initialised to zero, and needs no destruction.
ConditionVariable::ConditionVariable() { new (native_) CONDITION_VARIABLE(CONDITION_VARIABLE_INIT); }

ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::NotifyOne() { WakeConditionVariable(Native(native_)); }

void ConditionVariable::NotifyAll() { WakeAllConditionVariable(Native(native_)); }

}  // namespace yxplatform
