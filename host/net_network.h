// The host's network interface "net_network" and its request objects. Owned by the host; the
// module calls a request's operations in the order SetTarget, SetSequence, Prepare, Send and
// does not touch it afterwards (the host releases it).
#pragma once

#include <cstdint>

class INetRequest {
 public:
  virtual int32_t SetTarget(const char16_t* jid) = 0;
  virtual int32_t Prepare() = 0;
  virtual int32_t Send() = 0;
  virtual int32_t SetSequence(const char16_t* sequence) = 0;

 protected:
  ~INetRequest() = default;
};

inline constexpr int32_t kNetRequestResourceLookup = 20;

class INetNetwork {
 public:
  // Writes a new request of `kind` through `out`, or null.
  virtual int32_t CreateRequest(int32_t kind, INetRequest** out) = 0;

 protected:
  ~INetNetwork() = default;
};
