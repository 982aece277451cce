#include "platform/condition_variable.h"

#include "platform/posix/native_condition_variable.h"

namespace yxplatform {

ConditionVariable::ConditionVariable() { new (native_) std::condition_variable(); }

ConditionVariable::~ConditionVariable() { NativeConditionVariable(native_).~condition_variable(); }

void ConditionVariable::NotifyOne() { NativeConditionVariable(native_).notify_one(); }

void ConditionVariable::NotifyAll() { NativeConditionVariable(native_).notify_all(); }

}  // namespace yxplatform
