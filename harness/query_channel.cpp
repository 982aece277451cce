#include "harness/query_channel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "harness/thread_name.h"
#include "harness/wait_pace.h"
#include "platform/fault_injection.h"

namespace yxharness {

namespace {

using Clock = std::chrono::steady_clock;

// Null and empty stay apart: null gives nullopt, an empty text gives an empty string.
std::optional<std::string> Copy(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<StringMap> Copy(const StringMap* map) {
  if (map == nullptr) return std::nullopt;
  return *map;
}

Field TextField(std::string name, const std::optional<std::string>& value) {
  return Field{std::move(name), value};
}

// "{a=1,b=2}" in key order; null for a null map.
Field MapField(std::string name, const std::optional<StringMap>& map) {
  if (!map) return NullField(std::move(name));
  std::string text = "{";
  for (const auto& [key, value] : *map) {
    // A size of 1 means only the brace is there, so the first pair gets no comma.
    if (text.size() > 1) text += ',';
    text += key;
    text += '=';
    text += value;
  }
  text += '}';
  return F(std::move(name), std::move(text));
}

// Copies `text` into a fixed field: with a terminator when it fits, else cut to the full width.
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
  // Zeroing first supplies the terminator: 3 characters in a field of 8 leave five zeros, while 8
  // or more fill it with no terminator.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

// One callback to be made. It owns the bytes or list items that its payload points at, so it must
// live until OnQueryInfo returns; a kPointer payload stays the caller's.
struct QueryChannel::Delivery {
  DeliveryId id = 0;
  int32_t type = 0;
  std::optional<std::string> text;
  Clock::time_point due;
  enum class Kind { kBytes, kAnswer, kPointer } kind = Kind::kBytes;
  std::vector<char> bytes;
  std::vector<ResourceAnswerItem> items;
  ResourceAnswer answer{};
  void* pointer = nullptr;
  std::vector<Field> details;  // what the Deliver record shows about the payload

  void* Payload() {
    switch (kind) {
      case Kind::kBytes:
        // An empty vector is how DeliverBytes gives the sink a null payload.
        return bytes.empty() ? nullptr : bytes.data();
      case Kind::kAnswer:
        return &answer;
      case Kind::kPointer:
        return pointer;
    }
    return nullptr;
  }
  const char* Text() const { return text ? text->c_str() : nullptr; }
};

QueryChannel::QueryChannel(int number, IIQueryInfoEvent* sink, ServerRules& server,
                           Timeline& timeline, PointerLabels& labels,
                           std::unique_ptr<ChannelLink> link, HostEventSink hostEvents)
    : number_(number),
      sink_(sink),
      server_(server),
      timeline_(timeline),
      labels_(labels),
      link_(std::move(link)),
      hostEvents_(std::move(hostEvents)) {
  worker_ = std::thread([this] { Run(); });
  workerId_.store(worker_.get_id());
}

QueryChannel::~QueryChannel() {
  Close();
  // The thread is no longer joinable when Close has already joined it, so it is joined once.
  MutexLock joining(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

bool QueryChannel::OnChannelThread() const {
  return std::this_thread::get_id() == workerId_.load();
}

// ---- sends ----------------------------------------------------------------------------------

namespace {

void WriteId(char* idOut, const std::string& id) {
  if (idOut == nullptr) return;
  // Leaves room for the terminator: an id of kQueryIdSize characters or more is cut to
  // kQueryIdSize - 1.
  const size_t length = std::min(id.size(), kQueryIdSize - 1);
  std::memcpy(idOut, id.data(), length);
  idOut[length] = '\0';
}

}  // namespace

std::string QueryChannel::HandOutId(char* idOut, int32_t result) {
  // A refused send draws no id from the server and leaves the caller's buffer as it was.
  if (result != 0) return {};
  std::string id = server_.NextQueryId();
  WriteId(idOut, id);
  return id;
}

// A linked channel names the id before the link sees the send (the stanza carries it), and
// writes it into the caller's buffer only once the link took the send.
void QueryChannel::Accept(ChannelCall& call, char* idOut, bool handsOutId) {
  // Refused before the server or the link is consulted, so no id is drawn.
  if (!IsOpen()) {
    call.result = -1;
    return;
  }
  if (!link_) {
    call.result = server_.SendResult(call.op);
    if (handsOutId) call.assignedId = HandOutId(idOut, call.result);
    return;
  }
  if (handsOutId) call.assignedId = server_.NextQueryId();
  call.result = link_->Transmit(call);
  if (call.result != 0) {
    // The id has been drawn, but the caller did not get it, so the record must not show it.
    call.assignedId.clear();
    return;
  }
  if (handsOutId) WriteId(idOut, call.assignedId);
}

void QueryChannel::HostReady() {
  hostReady_.store(true);
  if (link_ && IsOpen()) link_->HostReady();
}

void QueryChannel::TellHost(int32_t eventId, int32_t param1) {
  if (hostEvents_ && IsOpen()) hostEvents_(eventId, param1);
}

bool QueryChannel::RequestResources(std::u16string_view target) {
  // False tells NetNetwork::Step that no answer will come, and it then queues an empty list
  // itself.
  return link_ && IsOpen() && link_->RequestResources(target);
}

// Logs the call, writes a timeline record with the fields that fit the operation, then lets a rule
// answer it. Accept has settled the result before this; nothing here changes it.
int32_t QueryChannel::RecordCall(ChannelCall call) {
  bool open = true;
  {
    MutexLock lock(mutex_);
    // Read in the same lock as the append, so the closed mark shows the state at the moment the
    // call was logged.
    open = open_;
    calls_.push_back(call);
  }
  std::vector<Field> fields;
  fields.push_back(F("channel", int64_t{number_}));
  switch (call.op) {
    case ChannelOp::kSendElementQuery:
      fields.push_back(TextField("to", call.to));
      fields.push_back(TextField("type", call.type));
      fields.push_back(TextField("element", call.element));
      fields.push_back(TextField("xmlns", call.xmlns));
      fields.push_back(MapField("attributes", call.attributes));
      break;
    case ChannelOp::kSendQuery:
      fields.push_back(TextField("to", call.to));
      fields.push_back(TextField("type", call.type));
      fields.push_back(TextField("xmlns", call.xmlns));
      fields.push_back(MapField("attributes", call.attributes));
      fields.push_back(MapField("extra", call.extra));
      break;
    case ChannelOp::kSendKindQuery:
      fields.push_back(F("kind", int64_t{call.kind}));
      fields.push_back(TextField("type", call.type));
      fields.push_back(TextField("text1", call.text1));
      fields.push_back(TextField("text2", call.text2));
      fields.push_back(TextField("text3", call.text3));
      fields.push_back(TextField("text4", call.text4));
      break;
    case ChannelOp::kSendKindCommand:
      fields.push_back(F("kind", int64_t{call.kind}));
      fields.push_back(TextField("text", call.text));
      fields.push_back(TextField("text1", call.text1));
      fields.push_back(TextField("text2", call.text2));
      fields.push_back(TextField("text3", call.text3));
      fields.push_back(F("pointer", call.extraPointer ? "set" : "null"));
      break;
    case ChannelOp::kSendQueryWithId:
      fields.push_back(TextField("id", call.id));
      fields.push_back(TextField("to", call.to));
      fields.push_back(TextField("type", call.type));
      fields.push_back(TextField("xmlns", call.xmlns));
      fields.push_back(MapField("attributes", call.attributes));
      fields.push_back(MapField("extra", call.extra));
      break;
  }
  // These two operations take no id buffer: one has no id at all and the other brings its own.
  if (call.op != ChannelOp::kSendKindCommand && call.op != ChannelOp::kSendQueryWithId) {
    // With a buffer the id is shown, empty after a refusal; without one the record says that the
    // buffer was null.
    fields.push_back(call.idBuffer ? F("id", call.assignedId) : NullField("idBuffer"));
  }
  if (!open) fields.push_back(F("closed", "yes"));
  fields.push_back(F("result", int64_t{call.result}));
  timeline_.Add(std::string("channel.") + ChannelOpName(call.op), std::move(fields));
  // Comes after the send's own record, so the timeline shows the question before the Deliver of
  // its answer.
  if (open) AnswerIfRuled(call);
  return call.result;
}

void QueryChannel::AnswerIfRuled(const ChannelCall& call) {
  // With a link the answer is the real server's to give, a refused send gets none, and rules are
  // looked up by xmlns, so one must be present.
  if (link_ || call.result != 0 || !call.xmlns) return;
  // Of the sends that carry an xmlns, the one with a caller-given id is left out.
  if (call.op != ChannelOp::kSendQuery && call.op != ChannelOp::kSendElementQuery) return;
  std::optional<QueryAnswer> answer = server_.AnswerFor(*call.xmlns, call.assignedId);
  if (!answer) return;
  // Even with no delay the answer goes through the queue, so the sink is called on the channel's
  // thread and not from inside the send.
  DeliverText(answer->type, answer->stanza, std::nullopt, answer->delayMs);
}

// A send on a closed channel is refused; it is still recorded, so a test sees it.
int32_t QueryChannel::SendElementQuery(const char* to, const char* type, const char* element,
                                       const char* xmlns, const StringMap* attributes,
                                       char* idOut) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  // The five sends share this shape: copy the arguments, let Accept set the result and id, then
  // record. The copies come first because Accept hands the filled call to the link.
  ChannelCall call;
  call.op = ChannelOp::kSendElementQuery;
  call.to = Copy(to);
  call.type = Copy(type);
  call.element = Copy(element);
  call.xmlns = Copy(xmlns);
  call.attributes = Copy(attributes);
  // Kept for the record only; an accepted call draws an id even when the caller passed no buffer.
  call.idBuffer = idOut != nullptr;
  Accept(call, idOut, true);
  return RecordCall(std::move(call));
}

int32_t QueryChannel::SendQuery(const char* to, const char* type, const char* xmlns,
                                const StringMap* attributes, const StringMap* extra, char* idOut) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  ChannelCall call;
  call.op = ChannelOp::kSendQuery;
  call.to = Copy(to);
  call.type = Copy(type);
  call.xmlns = Copy(xmlns);
  call.attributes = Copy(attributes);
  call.extra = Copy(extra);
  call.idBuffer = idOut != nullptr;
  Accept(call, idOut, true);
  return RecordCall(std::move(call));
}

int32_t QueryChannel::SendKindQuery(int32_t kind, const char* type, const char* text1,
                                    const char* text2, const char* text3, const char* text4,
                                    char* idOut) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  ChannelCall call;
  call.op = ChannelOp::kSendKindQuery;
  call.kind = kind;
  call.type = Copy(type);
  call.text1 = Copy(text1);
  call.text2 = Copy(text2);
  call.text3 = Copy(text3);
  call.text4 = Copy(text4);
  call.idBuffer = idOut != nullptr;
  Accept(call, idOut, true);
  return RecordCall(std::move(call));
}

int32_t QueryChannel::SendKindCommand(int32_t kind, const char* text, const char* text1,
                                      const char* text2, const char* text3, void* extra) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  ChannelCall call;
  call.op = ChannelOp::kSendKindCommand;
  call.kind = kind;
  call.text = Copy(text);
  call.text1 = Copy(text1);
  call.text2 = Copy(text2);
  call.text3 = Copy(text3);
  // Only whether the pointer was set is kept; it is neither stored nor read through.
  call.extraPointer = extra != nullptr;
  Accept(call, nullptr, false);
  return RecordCall(std::move(call));
}

int32_t QueryChannel::SendQueryWithId(const char* id, const char* to, const char* type,
                                      const char* xmlns, const StringMap* attributes,
                                      const StringMap* extra) {
  yxplatform::UncountedAllocations hostWork;  // the host's own work
  ChannelCall call;
  call.op = ChannelOp::kSendQueryWithId;
  call.id = Copy(id);
  call.to = Copy(to);
  call.type = Copy(type);
  call.xmlns = Copy(xmlns);
  call.attributes = Copy(attributes);
  call.extra = Copy(extra);
  // The caller brings its own id in `id`, so none is drawn from the server.
  Accept(call, nullptr, false);
  return RecordCall(std::move(call));
}

std::vector<ChannelCall> QueryChannel::Calls() const {
  MutexLock lock(mutex_);
  // Returned as a copy, so the caller can walk it while further sends are logged.
  return calls_;
}

// ---- deliveries -----------------------------------------------------------------------------

std::unique_ptr<QueryChannel::Delivery> QueryChannel::TextDelivery(
    int32_t type, std::string_view payloadText, std::optional<std::string> text) {
  auto delivery = std::make_unique<Delivery>();
  delivery->type = type;
  delivery->text = std::move(text);
  delivery->bytes.assign(payloadText.begin(), payloadText.end());
  // The sink gets a bare pointer without a length, so the terminator marks the end. It also keeps
  // the vector from being empty: an empty text arrives as a pointer to one zero byte, not as null.
  delivery->bytes.push_back('\0');
  delivery->details.push_back(F("payload", std::string(payloadText)));
  return delivery;
}

std::unique_ptr<QueryChannel::Delivery> QueryChannel::ResourceDelivery(
    std::string jidText, const std::vector<ResourceItem>& items, std::optional<int32_t> count) {
  auto delivery = std::make_unique<Delivery>();
  delivery->type = kResultResourceList;
  delivery->text = std::move(jidText);
  delivery->kind = Delivery::Kind::kAnswer;
  // Sized once, before linking: the next pointers aim into this vector, so growing it later would
  // leave them dangling.
  delivery->items.resize(items.size());
  std::string listed;
  for (size_t i = 0; i < items.size(); ++i) {
    ResourceAnswerItem& item = delivery->items[i];
    // With three items, item 0 points at 1, item 1 at 2, and item 2 holds null.
    item.next = i + 1 < items.size() ? &delivery->items[i + 1] : nullptr;
    Fill(item.jid, items[i].jid);
    Fill(item.label, items[i].label);
    Fill(item.textA, items[i].textA);
    Fill(item.textB, items[i].textB);
    if (i > 0) listed += ',';
    listed += items[i].jid;
  }
  // A given count replaces the real one without touching the list: with a count of 5 and two
  // items, the links still end after the second.
  delivery->answer.count = count.value_or(static_cast<int32_t>(items.size()));
  delivery->answer.first = delivery->items.empty() ? nullptr : delivery->items.data();
  delivery->details.push_back(F("count", int64_t{delivery->answer.count}));
  delivery->details.push_back(F("items", std::move(listed)));
  return delivery;
}

DeliveryId QueryChannel::DeliverText(int32_t type, std::string_view payloadText,
                                     std::optional<std::string> text, uint32_t delayMs) {
  return Enqueue(TextDelivery(type, payloadText, std::move(text)), delayMs);
}

DeliveryId QueryChannel::DeliverBytes(int32_t type, std::vector<char> bytes,
                                      std::optional<std::string> text, uint32_t delayMs) {
  auto delivery = std::make_unique<Delivery>();
  delivery->type = type;
  delivery->text = std::move(text);
  // The record shows only the size of raw bytes, and a null payload when there are none.
  if (bytes.empty()) {
    delivery->details.push_back(NullField("payload"));
  } else {
    delivery->details.push_back(F("bytes", static_cast<int64_t>(bytes.size())));
  }
  delivery->bytes = std::move(bytes);
  return Enqueue(std::move(delivery), delayMs);
}

DeliveryId QueryChannel::DeliverResourceAnswer(std::string jidText,
                                               const std::vector<ResourceItem>& items,
                                               std::optional<int32_t> count, uint32_t delayMs) {
  return Enqueue(ResourceDelivery(std::move(jidText), items, count), delayMs);
}

// Skips the queue: the sink runs on the calling thread before this returns. Nullopt means the
// channel was closed and the sink was not called.
std::optional<int32_t> QueryChannel::DeliverTextNow(int32_t type, std::string_view payloadText,
                                                    std::optional<std::string> text) {
  return DeliverNow(TextDelivery(type, payloadText, std::move(text)));
}

std::optional<int32_t> QueryChannel::DeliverResourceAnswerNow(
    std::string jidText, const std::vector<ResourceItem>& items) {
  return DeliverNow(ResourceDelivery(std::move(jidText), items, std::nullopt));
}

DeliveryId QueryChannel::DeliverPointer(int32_t type, std::optional<std::string> text,
                                        void* payload, uint32_t delayMs) {
  auto delivery = std::make_unique<Delivery>();
  delivery->type = type;
  delivery->text = std::move(text);
  delivery->kind = Delivery::Kind::kPointer;
  // Passed on as it is and not owned here, so the caller must keep the target alive until the
  // delivery is done.
  delivery->pointer = payload;
  delivery->details.push_back(F("pointer", labels_.Label(payload)));
  return Enqueue(std::move(delivery), delayMs);
}

DeliveryId QueryChannel::Enqueue(std::unique_ptr<Delivery> delivery, uint32_t delayMs) {
  // Fixed before the lock is taken, so waiting for the mutex does not push the delivery back.
  delivery->due = Clock::now() + std::chrono::milliseconds(delayMs);
  DeliveryId id = 0;
  bool queued = false;
  std::vector<Field> fields;
  {
    MutexLock lock(mutex_);
    // An id is drawn on a closed channel too, so the caller can still ask Wait or Done about it.
    id = nextDelivery_++;
    delivery->id = id;
    fields = DeliverFields(*delivery);
    if (delayMs != 0) fields.push_back(F("delay", int64_t{delayMs}));
    // Recorded under the lock, so that the Deliver record precedes its OnQueryInfo record.
    if (open_) {
      timeline_.Add("channel.Deliver", std::move(fields));
      // Entered before the caller learns the id, because Wait takes an unknown id as nothing to
      // wait for.
      outcomes_[id] = Outcome{};
      // upper_bound puts a delivery behind those due at the same time, which keeps arrival order.
      // With deliveries due at 10, 20 and 20 ms, a new one at 20 goes last and one at 15 goes
      // second.
      const auto later =
          std::upper_bound(queue_.begin(), queue_.end(), delivery->due,
                           [](Clock::time_point due, const std::unique_ptr<Delivery>& queued) {
                             return due < queued->due;
                           });
      queue_.insert(later, std::move(delivery));
      queued = true;
    } else {
      // Done at once without a result, so Wait returns immediately instead of running into its
      // timeout.
      outcomes_[id] = Outcome{true, std::nullopt};
    }
  }
  if (queued) {
    // The worker may be waiting for a later due time, so it is woken to look at the new front.
    changed_.NotifyAll();
    // A linked worker runs Serve instead of TakeNext, so the link is told separately.
    if (link_) link_->Wake();
  } else {
    // The fields were not moved from on this path, so the Dropped record keeps the delivery's
    // details.
    fields.push_back(F("reason", "closed"));
    timeline_.Add("channel.Dropped", std::move(fields));
  }
  return id;
}

// Blocks until the front delivery is due and takes it out. Null means the channel was closed,
// which ends the loop in Run.
std::unique_ptr<QueryChannel::Delivery> QueryChannel::TakeNext() {
  MutexLock lock(mutex_);
  while (open_) {
    if (queue_.empty()) {
      changed_.Wait();
      continue;
    }
    const Clock::time_point due = queue_.front()->due;
    if (Clock::now() < due) {
      // Waking only leads back to the loop's checks: the channel may have closed, or an earlier
      // delivery may now be in front.
      changed_.WaitUntil(due);
      continue;
    }
    std::unique_ptr<Delivery> next = std::move(queue_.front());
    queue_.pop_front();
    // Set in the same lock that empties the slot, so WaitIdle cannot see an idle channel while a
    // callback is about to run.
    inFlight_ = true;
    return next;
  }
  return nullptr;
}

std::vector<Field> QueryChannel::DeliverFields(const Delivery& delivery) const {
  std::vector<Field> fields{F("channel", int64_t{number_}),
                            F("delivery", static_cast<int64_t>(delivery.id)),
                            F("type", int64_t{delivery.type}), TextField("text", delivery.text)};
  for (const Field& field : delivery.details) fields.push_back(field);
  return fields;
}

// A linked channel's thread delivers what the server sent at once, in the order it came; the
// record and the outcome are the same as for a queued delivery.
std::optional<int32_t> QueryChannel::DeliverNow(std::unique_ptr<Delivery> delivery) {
  {
    MutexLock lock(mutex_);
    delivery->id = nextDelivery_++;
    std::vector<Field> fields = DeliverFields(*delivery);
    if (!open_) {
      outcomes_[delivery->id] = Outcome{true, std::nullopt};
      fields.push_back(F("reason", "closed"));
      timeline_.Add("channel.Dropped", std::move(fields));
      return std::nullopt;
    }
    timeline_.Add("channel.Deliver", std::move(fields));
    outcomes_[delivery->id] = Outcome{};
    // Makes WaitIdle count this delivery although it was never in the queue.
    inFlight_ = true;
  }
  return Perform(*delivery);
}

// Calls the sink without holding mutex_, so the module can send on this channel or close it from
// inside the callback; both take that lock.
int32_t QueryChannel::Perform(Delivery& delivery) {
  int32_t result = 0;
  {
    yxplatform::CountedAllocations moduleWork;
    // Bytes and list items are freed with the delivery soon after this returns, so the sink has to
    // copy what it wants to keep.
    result = sink_->OnQueryInfo(0, delivery.Text(), delivery.type, delivery.Payload());
  }
  timeline_.Add("channel.OnQueryInfo",
                {F("channel", int64_t{number_}), F("delivery", static_cast<int64_t>(delivery.id)),
                 F("type", int64_t{delivery.type}), F("result", int64_t{result})});
  // Comes after the OnQueryInfo record, so a test woken from Wait finds that record in the
  // timeline.
  Finish(delivery.id, result);
  return result;
}

// Runs what is due without waiting for more. Returns when the next delivery is due, or nullopt
// when the queue is empty or the channel closed; the calling loop has to come back by that time.
std::optional<std::chrono::steady_clock::time_point> QueryChannel::DeliverDue() {
  while (true) {
    std::unique_ptr<Delivery> next;
    {
      MutexLock lock(mutex_);
      if (!open_ || queue_.empty()) return std::nullopt;
      if (Clock::now() < queue_.front()->due) return queue_.front()->due;
      next = std::move(queue_.front());
      queue_.pop_front();
      inFlight_ = true;
    }
    // Runs outside the lock. The queue is checked afresh afterwards, since the callback may have
    // queued more or closed the channel.
    Perform(*next);
  }
}

void QueryChannel::Run() {
  NameThisThread("channel");
  if (link_) {
    // Serve has to return once the channel is closed and the link was woken, or the join in Close
    // would block for good.
    link_->Serve(*this);
    return;
  }
  while (std::unique_ptr<Delivery> delivery = TakeNext()) Perform(*delivery);
}

void QueryChannel::Finish(DeliveryId id, std::optional<int32_t> result) {
  {
    // Flag and outcome change together, so a thread that sees the channel idle also finds the
    // outcome.
    MutexLock lock(mutex_);
    inFlight_ = false;
    outcomes_[id] = Outcome{true, result};
  }
  changed_.NotifyAll();
}

// Gives the sink's result once the delivery is done. Nullopt covers an unknown id, a dropped
// delivery and a timeout alike; Done is true only for the dropped one of these. On the channel's
// own thread a queued delivery cannot run meanwhile, so waiting for it there ends in the timeout.
std::optional<int32_t> QueryChannel::Wait(DeliveryId id, std::chrono::milliseconds timeout) {
  // One deadline for the whole wait, so wake-ups for other deliveries do not extend it.
  const auto deadline = Clock::now() + Paced(timeout);
  MutexLock lock(mutex_);
  while (true) {
    auto found = outcomes_.find(id);
    if (found == outcomes_.end()) return std::nullopt;
    if (found->second.done) return found->second.result;
    if (!changed_.WaitUntil(deadline)) {
      // The delivery may have finished just as the time ran out, so a last look avoids a false
      // timeout.
      found = outcomes_.find(id);
      if (found != outcomes_.end() && found->second.done) return found->second.result;
      return std::nullopt;
    }
  }
}

bool QueryChannel::Done(DeliveryId id) const {
  MutexLock lock(mutex_);
  auto found = outcomes_.find(id);
  // Dropped deliveries count as done, unknown ids do not.
  return found != outcomes_.end() && found->second.done;
}

std::optional<int32_t> QueryChannel::DeliverTextAndWait(int32_t type, std::string_view payloadText,
                                                        std::optional<std::string> text,
                                                        std::chrono::milliseconds timeout) {
  return Wait(DeliverText(type, payloadText, std::move(text)), timeout);
}

bool QueryChannel::WaitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + Paced(timeout);
  MutexLock lock(mutex_);
  // Both conditions are needed: the last delivery has left the queue while its callback still
  // runs. Delayed deliveries keep the queue filled, so they are waited for as well.
  while (!queue_.empty() || inFlight_) {
    // Running out of time counts as failure only if work is still left at that moment.
    if (!changed_.WaitUntil(deadline) && (!queue_.empty() || inFlight_)) return false;
  }
  return true;
}

bool QueryChannel::IsOpen() const {
  MutexLock lock(mutex_);
  return open_;
}

void QueryChannel::Close() {
  std::deque<std::unique_ptr<Delivery>> dropped;
  {
    MutexLock lock(mutex_);
    // A second Close finds nothing to drop but still goes on to the join.
    if (open_) {
      open_ = false;
      dropped.swap(queue_);
      // Marked done so that threads in Wait return with nullopt rather than sit out their timeout.
      for (const auto& delivery : dropped) outcomes_[delivery->id] = Outcome{true, std::nullopt};
    }
  }
  changed_.NotifyAll();
  if (link_) link_->Wake();
  for (const auto& delivery : dropped) {
    timeline_.Add(
        "channel.Dropped",
        {F("channel", int64_t{number_}), F("delivery", static_cast<int64_t>(delivery->id)),
         F("type", int64_t{delivery->type}), F("reason", "destroyed")});
  }
  // The worker finishes the delivery in flight and stops; from its own thread it cannot be
  // waited for, and the destructor joins it.
  if (OnChannelThread()) return;
  // When two threads close at once, one joins while the other waits here and then finds nothing to
  // join. Holding mutex_ instead would block the worker, which needs it to finish its delivery.
  MutexLock joining(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

}  // namespace yxharness
