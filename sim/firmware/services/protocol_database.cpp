// The protocol database behind the protocol-handler boot services: handles
// in creation order, interfaces in installation order, notification
// registrations with their own cursor, and the records the report shows.
#include "sim/firmware/services/protocol_database.h"

#include <map>
#include <memory>

#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "sim/firmware/services/event_services.h"

namespace sim::fw {

namespace {

// One interface installed on a handle. The database keeps entries in
// installation order, which decides LocateProtocol's first interface.
struct Entry {
  // A copy, so the caller's GUID need not outlive the installation call.
  EFI_GUID protocol;
  // Stored and returned as given, without being dereferenced by the database; null is accepted as
  // an interface.
  void* interface;
  // Position in handles_, which stays valid because handle states are not erased from that vector.
  size_t handle;
  uint64_t notifyStamp;  // last installation or reinstallation
  // Cleared on uninstall. The entry itself stays in entries_, so searches over that vector have to
  // test this flag.
  bool live = true;
};

// The address of this object is the EFI_HANDLE that callers hold. It is kept after its last
// protocol is removed, so a later handle cannot get the same value.
struct HandleState {
  size_t index;
  std::vector<Entry*> entries;  // live ones, in installation order
};

// A RegisterProtocolNotify key: the protocol, the event, and how far
// LocateProtocol with this key has gone.
struct Registration {
  EFI_GUID protocol;
  EFI_EVENT event;
  // The clock value at registration. Installations with a larger stamp signal the event; earlier
  // ones do not.
  uint64_t registeredAt;
  // Stamp of the last interface returned for this key. It starts at registeredAt, so interfaces
  // that were already installed are skipped until they are reinstalled.
  uint64_t cursor;
};

// Most protocol pairs one InstallMultipleProtocolInterfaces call takes.
constexpr size_t kMaxMultiplePairs = 64;

// Both pointers are borrowed from the caller's argument list; the GUID is copied when an Entry is
// made from the pair.
struct Pair {
  const EFI_GUID* protocol;
  void* interface;
};

// Holds handles, entries and registrations through unique_ptr, so the raw pointers between them,
// and those given out as handles and registration keys, stay valid while the vectors grow. One
// counter, clock_, stamps installations and reinstallations; comparing stamps with a
// registration's values decides which events are signalled and what a key finds next. The service
// functions below check the parameters, then call these methods, which rely on those checks.
class Database : public ProtocolDatabase {
 public:
  explicit Database(Firmware& firmware) : firmware_(firmware) {}

  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;

  // Platform installations happen outside the boot services (at start, or
  // as script steps), at whatever priority the machine is at.
  EFI_HANDLE InstallOnNewHandle(const EFI_GUID& protocol, void* interface) override {
    // A null handle makes AddInterface create one. The result therefore carries this single
    // protocol.
    EFI_HANDLE handle = nullptr;
    AddInterface(&handle, protocol, interface, Installer::kPlatform, "platform");
    return handle;
  }

  // A null result means that no live entry has the protocol, or that its interface was installed
  // as null.
  void* Find(const EFI_GUID& protocol) const override {
    const Entry* e = FirstOf(protocol);
    return e != nullptr ? e->interface : nullptr;
  }

  // Handles are looked up by value, so a stale or invented one gives nullopt instead of being
  // dereferenced.
  std::optional<size_t> HandleIndex(EFI_HANDLE handle) const override {
    const HandleState* h = StateOf(handle);
    if (h == nullptr) return std::nullopt;
    return h->index;
  }
  const std::vector<Installation>& installations() const override { return installations_; }
  const std::vector<Lookup>& lookups() const override { return lookups_; }
  std::vector<NotifyRegistration> notify_registrations() const override {
    std::vector<NotifyRegistration> out;
    for (const auto& r : registrations_) out.push_back({r->protocol, r->event});
    return out;
  }

  // The services' working parts.
  HandleState* StateOf(EFI_HANDLE handle) const {
    // Holds just the handles that still carry a protocol. A handle whose last interface was
    // removed counts as invalid from then on and cannot be installed on again.
    auto it = live_.find(handle);
    return it != live_.end() ? it->second : nullptr;
  }
  // The service functions refuse a protocol that is already on the handle, so the first match is
  // the one meant.
  static Entry* OnHandle(const HandleState& h, const EFI_GUID& protocol) {
    for (Entry* e : h.entries) {
      if (e->protocol == protocol) return e;
    }
    return nullptr;
  }
  // Goes by position, not by notifyStamp: reinstalling an interface does not move it behind the
  // others.
  const Entry* FirstOf(const EFI_GUID& protocol) const {
    for (const auto& e : entries_) {
      if (e->live && e->protocol == protocol) return e.get();
    }
    return nullptr;
  }

  // The driver's changes run at TPL_NOTIFY (or above, when the caller is
  // above it), so that the notifications they signal run once the database
  // is consistent, when the caller's priority returns.
  EFI_TPL Raise() {
    const EFI_TPL current = firmware_.Get<EventServices>().current_tpl();
    // Returning the current level unchanged makes the matching Restore do nothing, since it acts
    // only on values below TPL_NOTIFY. A caller at TPL_APPLICATION is raised and later restored;
    // one already at TPL_NOTIFY stays there throughout.
    if (current >= TPL_NOTIFY) return current;
    return firmware_.system_table()->BootServices->RaiseTPL(TPL_NOTIFY);
  }
  void Restore(EFI_TPL old) {
    if (old < TPL_NOTIFY) firmware_.system_table()->BootServices->RestoreTPL(old);
  }

  // Adds the interface (making a handle when *handle is null) and signals
  // the registrations made before it. The caller has checked that the
  // protocol is not on the handle yet.
  void AddInterface(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface, Installer by,
                    const char* service) {
    // A handle that is not null must be live, because the result of StateOf is used without a
    // test.
    HandleState* h = *handle != nullptr ? StateOf(*handle) : NewHandle();
    *handle = h;
    // The clock moves before the entry is made, so the stamp is larger than the registeredAt of
    // every existing registration.
    const uint64_t stamp = ++clock_;
    entries_.push_back(std::make_unique<Entry>(Entry{protocol, interface, h->index, stamp}));
    h->entries.push_back(entries_.back().get());
    RecordInstallation({h->index, protocol, by, service});
    // Comes last, when the entry is already in both lists and *handle is set, so whatever a signal
    // sets off finds the interface in place.
    SignalRegistrations(protocol, stamp);
  }

  void RecordInstallation(const Installation& installation) { installations_.push_back(installation); }

  void SignalRegistrations(const EFI_GUID& protocol, uint64_t stamp) {
    // By index: a notification may register more while this runs, and those
    // must not see this installation.
    for (size_t i = 0; i < registrations_.size(); ++i) {
      const Registration& r = *registrations_[i];
      // Suppose the clock stood at 5 when a key was registered and this installation has stamp 6:
      // 5 < 6 signals it. A key registered during this loop gets registeredAt 6 and is passed
      // over.
      if (r.protocol == protocol && r.registeredAt < stamp) {
        EFI_EVENT event = r.event;
        firmware_.Get<EventServices>().Signal(event);
      }
    }
  }

  HandleState* NewHandle() {
    // The index is the vector's size before the push, which is the new element's position: the
    // first handle gets 0.
    handles_.push_back(std::make_unique<HandleState>(HandleState{handles_.size(), {}}));
    HandleState* h = handles_.back().get();
    // The key is the object's own address, so looking up a handle checks it and yields its state
    // in one step.
    live_[h] = h;
    return h;
  }

  void RemoveInterface(HandleState& h, Entry* e) {
    // The entry is marked instead of erased, which keeps the order of entries_ and leaves pointers
    // to it valid.
    e->live = false;
    std::erase(h.entries, e);
    // Removing the last protocol ends the handle. Its state stays in handles_, so the indexes of
    // the other handles do not shift.
    if (h.entries.empty()) live_.erase(&h);
  }

  // The next interface installed after the registration's cursor.
  Entry* NextFor(Registration& r) {
    // Picks the smallest stamp above the cursor, not the first position, because a reinstalled
    // entry keeps its place but gets a newer stamp. With the cursor at 4 and matching stamps 9 and
    // 6 in that order, it returns 6, then 9, then null.
    Entry* next = nullptr;
    for (const auto& e : entries_) {
      if (e->live && e->protocol == r.protocol && e->notifyStamp > r.cursor &&
          (next == nullptr || e->notifyStamp < next->notifyStamp)) {
        next = e.get();
      }
    }
    // Finding an entry consumes it for this key. When nothing is found the cursor stays put, so a
    // later installation is still seen.
    if (next != nullptr) r.cursor = next->notifyStamp;
    return next;
  }

  // Compares addresses without reading through the key, so any value a caller passes can be
  // checked here.
  Registration* RegistrationOf(void* key) {
    for (const auto& r : registrations_) {
      if (r.get() == key) return r.get();
    }
    return nullptr;
  }

  Registration* Register(const EFI_GUID& protocol, EFI_EVENT event) {
    // The object's address is the key returned to the driver. Both clock values start at the
    // present, which hides earlier installations from it.
    registrations_.push_back(std::make_unique<Registration>(Registration{protocol, event, clock_, clock_}));
    return registrations_.back().get();
  }

  // Used for a reinstallation, which needs a new stamp without a new entry.
  uint64_t Stamp() { return ++clock_; }

  // Handles matching a search, in creation order, into scratch_.
  EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key) {
    // The results share one buffer, so the reference from found() shows the latest search and must
    // be read before another begins.
    scratch_.clear();
    switch (type) {
      case AllHandles:
        for (const auto& h : handles_) {
          // handles_ also holds states that have lost their last protocol; this test leaves them
          // out.
          if (StateOf(h.get()) != nullptr) scratch_.push_back(h.get());
        }
        break;
      case ByProtocol:
        if (protocol == nullptr) return EFI_INVALID_PARAMETER;
        for (const auto& h : handles_) {
          if (StateOf(h.get()) != nullptr && OnHandle(*h, *protocol) != nullptr) scratch_.push_back(h.get());
        }
        break;
      case ByRegisterNotify: {
        Registration* r = RegistrationOf(key);
        if (r == nullptr) return EFI_INVALID_PARAMETER;
        // Yields at most one handle for a call and moves the key's cursor, unlike the other two
        // searches, which change nothing but scratch_.
        if (Entry* e = NextFor(*r)) scratch_.push_back(handles_[e->handle].get());
        break;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
    // Success thus implies at least one handle, and callers size their buffers on that basis.
    return scratch_.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  const std::vector<EFI_HANDLE>& found() const { return scratch_; }

  void RecordLookup(const char* service, const EFI_GUID* protocol, std::optional<size_t> handle,
                    EFI_STATUS status) {
    // A null protocol pointer is recorded as a default GUID, so calls that failed on that
    // parameter appear in the records too.
    lookups_.push_back({service, protocol != nullptr ? *protocol : EFI_GUID{}, handle, status});
  }

  Firmware& firmware_;

 private:
  // Counts installations and reinstallations, not time. The first stamp is 1, which is above the 0
  // of a key registered before anything was installed.
  uint64_t clock_ = 0;
  std::vector<std::unique_ptr<HandleState>> handles_;  // by creation index
  std::map<EFI_HANDLE, HandleState*> live_;            // handles that still carry a protocol
  std::vector<std::unique_ptr<Entry>> entries_;        // in installation order
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::vector<EFI_HANDLE> scratch_;
  std::vector<Installation> installations_;
  std::vector<Lookup> lookups_;
};

Database& Db() {
  return Firmware::Current().Get<Database>();
}

// Reads the (GUID*, interface*) pairs of a variadic call into `pairs`;
// returns how many, or nothing when there are more than fit.
std::optional<size_t> ReadPairs(VA_LIST_MS args, Pair* pairs) {
  // The list ends at a null GUID, and no interface argument is read after it. A null interface
  // does not end it.
  size_t n = 0;
  for (;;) {
    const EFI_GUID* protocol = VA_ARG_MS(args, const EFI_GUID*);
    if (protocol == nullptr) return n;
    void* interface = VA_ARG_MS(args, void*);
    // Tested before the store, so exactly 64 pairs fit and the 65th is read but not written.
    if (n == kMaxMultiplePairs) return std::nullopt;
    pairs[n++] = {protocol, interface};
  }
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID* Interface) {
  Firmware::ServiceCall call("InstallProtocolInterface");
  Database& db = Db();
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr) {
    HandleState* h = db.StateOf(*Handle);
    // A handle holds one interface per protocol. This also establishes what AddInterface relies
    // on: the handle is live and lacks the protocol.
    if (h == nullptr || Database::OnHandle(*h, *Protocol) != nullptr) return EFI_INVALID_PARAMETER;
  }
  const EFI_TPL old = db.Raise();
  db.AddInterface(Handle, *Protocol, Interface, ProtocolDatabase::Installer::kDriver,
                  "InstallProtocolInterface");
  // Lowering the priority comes after *Handle is written, so a notification that runs at this
  // point can already find the new handle in the caller's variable.
  db.Restore(old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  Firmware::ServiceCall call("InstallMultipleProtocolInterfaces");
  Database& db = Db();
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The pairs are collected in full first because they are walked twice, once to check them and
  // once to install them.
  Pair pairs[kMaxMultiplePairs];
  VA_LIST_MS args;
  VA_START_MS(args, Handle);
  const std::optional<size_t> count = ReadPairs(args, pairs);
  VA_END_MS(args);
  if (!count) return EFI_OUT_OF_RESOURCES;
  // All or nothing: every check before the first installation.
  HandleState* h = nullptr;
  if (*Handle != nullptr) {
    h = db.StateOf(*Handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
  }
  for (size_t i = 0; i < *count; ++i) {
    if (h != nullptr && Database::OnHandle(*h, *pairs[i].protocol) != nullptr) return EFI_INVALID_PARAMETER;
    // The test against the handle cannot see a GUID repeated within the same call, as none of the
    // pairs is installed yet. Each pair is therefore compared with those before it.
    for (size_t j = 0; j < i; ++j) {
      if (*pairs[j].protocol == *pairs[i].protocol) return EFI_INVALID_PARAMETER;
    }
  }
  const EFI_TPL old = db.Raise();
  // With a null start value the first AddInterface makes the handle and stores it here, so the
  // remaining pairs land on that same handle.
  EFI_HANDLE handle = *Handle;
  for (size_t i = 0; i < *count; ++i) {
    db.AddInterface(&handle, *pairs[i].protocol, pairs[i].interface, ProtocolDatabase::Installer::kDriver,
                    "InstallMultipleProtocolInterfaces");
  }
  // With no pairs no handle was made; the caller's value stays and the call still succeeds.
  if (*count > 0) *Handle = handle;
  db.Restore(old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* OldInterface,
                                             VOID* NewInterface) {
  Firmware::ServiceCall call("ReinstallProtocolInterface");
  Database& db = Db();
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleState* h = db.StateOf(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Entry* e = Database::OnHandle(*h, *Protocol);
  // The caller has to name the interface it replaces. A different pointer gives EFI_NOT_FOUND and
  // changes nothing.
  if (e == nullptr || e->interface != OldInterface) return EFI_NOT_FOUND;
  const EFI_TPL old = db.Raise();
  e->interface = NewInterface;
  // The new stamp makes the interface count as new for registrations, so a key that already
  // returned it will return it again. Its place in entries_ is unchanged.
  e->notifyStamp = db.Stamp();
  const EFI_GUID protocol = *Protocol;
  db.RecordInstallation(
      {h->index, protocol, ProtocolDatabase::Installer::kDriver, "ReinstallProtocolInterface"});
  db.SignalRegistrations(protocol, e->notifyStamp);
  db.Restore(old);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID* Interface) {
  Firmware::ServiceCall call("UninstallProtocolInterface");
  Database& db = Db();
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleState* h = db.StateOf(Handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Entry* e = Database::OnHandle(*h, *Protocol);
  if (e == nullptr || e->interface != Interface) return EFI_NOT_FOUND;
  // Removal signals no registration, so this path does not raise the priority as the installing
  // services do.
  db.RemoveInterface(*h, e);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  Firmware::ServiceCall call("UninstallMultipleProtocolInterfaces");
  Database& db = Db();
  HandleState* h = db.StateOf(Handle);
  // A null handle is refused here too, because it is not in live_; the install counterpart takes
  // null as a request for a new handle.
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Pair pairs[kMaxMultiplePairs];
  VA_LIST_MS args;
  VA_START_MS(args, Handle);
  const std::optional<size_t> count = ReadPairs(args, pairs);
  VA_END_MS(args);
  if (!count) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < *count; ++i) {
    const Entry* e = Database::OnHandle(*h, *pairs[i].protocol);
    if (e == nullptr || e->interface != pairs[i].interface) return EFI_INVALID_PARAMETER;
  }
  for (size_t i = 0; i < *count; ++i) db.RemoveInterface(*h, Database::OnHandle(*h, *pairs[i].protocol));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  Firmware::ServiceCall call("HandleProtocol");
  Database& db = Db();
  const HandleState* h = db.StateOf(Handle);
  EFI_STATUS status = EFI_SUCCESS;
  if (h == nullptr || Protocol == nullptr || Interface == nullptr) {
    // *Interface is left alone for bad parameters, whereas a protocol that is missing from a valid
    // handle sets it to null.
    status = EFI_INVALID_PARAMETER;
  } else if (const Entry* e = Database::OnHandle(*h, *Protocol)) {
    *Interface = e->interface;
  } else {
    *Interface = nullptr;
    status = EFI_UNSUPPORTED;
  }
  // Failed lookups are recorded as well. The handle index is empty when the handle is not live.
  db.RecordLookup("HandleProtocol", Protocol, db.HandleIndex(Handle), status);
  return status;
}

// Served as far as the by-handle, get and test attributes go; the
// driver-model attributes (by driver, exclusive, by child) are refused.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface,
                               EFI_HANDLE /*AgentHandle*/, EFI_HANDLE /*ControllerHandle*/,
                               UINT32 Attributes) {
  Firmware::ServiceCall call("OpenProtocol");
  Database& db = Db();
  const HandleState* h = db.StateOf(Handle);
  // Attributes are compared as whole values, so a combination of several bits is refused even if
  // each bit alone would be served.
  const bool test = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  EFI_STATUS status = EFI_SUCCESS;
  // A test asks just whether the protocol is present, so it may come without an Interface pointer,
  // and nothing is written through one.
  if (h == nullptr || Protocol == nullptr || (!test && Interface == nullptr)) {
    status = EFI_INVALID_PARAMETER;
  } else if (Attributes != EFI_OPEN_PROTOCOL_GET_PROTOCOL &&
             Attributes != EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL && !test) {
    status = EFI_UNSUPPORTED;
  } else if (const Entry* e = Database::OnHandle(*h, *Protocol)) {
    if (!test) *Interface = e->interface;
  } else {
    if (!test) *Interface = nullptr;
    status = EFI_UNSUPPORTED;
  }
  db.RecordLookup("OpenProtocol", Protocol, db.HandleIndex(Handle), status);
  return status;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_HANDLE /*AgentHandle*/,
                                EFI_HANDLE /*ControllerHandle*/) {
  Firmware::ServiceCall call("CloseProtocol");
  Database& db = Db();
  const HandleState* h = db.StateOf(Handle);
  if (h == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Opens are not tracked, so closing changes no state and merely reports whether the protocol is
  // on the handle.
  return Database::OnHandle(*h, *Protocol) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface) {
  Firmware::ServiceCall call("LocateProtocol");
  Database& db = Db();
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<size_t> handle;
  if (Protocol == nullptr || Interface == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else {
    const Entry* e = nullptr;
    // The parameter hides the type of the same name inside this function, which is why the branch
    // below has to write struct Registration.
    if (Registration == nullptr) {
      e = db.FirstOf(*Protocol);
    } else if (struct Registration* r = db.RegistrationOf(Registration)) {
      // A key made for another protocol finds nothing, and its cursor does not move.
      e = r->protocol == *Protocol ? db.NextFor(*r) : nullptr;
    }
    *Interface = e != nullptr ? e->interface : nullptr;
    status = e != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    // Set only on success, so the record of a failed lookup has no handle.
    if (e != nullptr) handle = e->handle;
  }
  db.RecordLookup("LocateProtocol", Protocol, handle, status);
  return status;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol, VOID* SearchKey,
                               UINTN* BufferSize, EFI_HANDLE* Buffer) {
  Firmware::ServiceCall call("LocateHandle");
  Database& db = Db();
  // A null Buffer is allowed with size 0, which lets a caller ask for the size first.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = db.Search(SearchType, Protocol, SearchKey);
  if (EFI_ERROR(status)) return status;
  const UINTN needed = db.found().size() * sizeof(EFI_HANDLE);
  if (*BufferSize < needed) {
    *BufferSize = needed;
    // *BufferSize now holds the bytes needed. Three 8-byte handles need 24, so a buffer of 16 gets
    // this status and no partial list.
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = needed;
  for (size_t i = 0; i < db.found().size(); ++i) Buffer[i] = db.found()[i];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                     VOID* SearchKey, UINTN* NoHandles, EFI_HANDLE** Buffer) {
  Firmware::ServiceCall call("LocateHandleBuffer");
  Database& db = Db();
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  const EFI_STATUS status = db.Search(SearchType, Protocol, SearchKey);
  if (EFI_ERROR(status)) return status;
  const UINTN count = db.found().size();
  void* block = nullptr;
  // The allocation goes through the boot services table, so it is handled like a driver's own
  // AllocatePool call. The caller owns the block and frees it with FreePool.
  if (EFI_ERROR(db.firmware_.system_table()->BootServices->AllocatePool(
          EfiBootServicesData, count * sizeof(EFI_HANDLE), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* handles = static_cast<EFI_HANDLE*>(block);
  for (size_t i = 0; i < count; ++i) handles[i] = db.found()[i];
  *NoHandles = count;
  *Buffer = handles;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                     UINTN* ProtocolBufferCount) {
  Firmware::ServiceCall call("ProtocolsPerHandle");
  Database& db = Db();
  const HandleState* h = db.StateOf(Handle);
  if (h == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr)
    return EFI_INVALID_PARAMETER;
  // One pool block: the pointer array, then the GUIDs it points at, so that
  // everything the caller reads is arena memory and one FreePool frees it.
  const UINTN count = h->entries.size();
  void* block = nullptr;
  if (EFI_ERROR(db.firmware_.system_table()->BootServices->AllocatePool(
          EfiBootServicesData, count * (sizeof(EFI_GUID*) + sizeof(EFI_GUID)), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* guids = static_cast<EFI_GUID**>(block);
  // The pointer array takes count times 8 bytes on a 64-bit build, so the GUIDs after it stay
  // 8-byte aligned. Three protocols give 24 bytes of pointers and 48 of GUIDs, 72 in one block.
  auto* copies = reinterpret_cast<EFI_GUID*>(guids + count);
  for (size_t i = 0; i < count; ++i) {
    // The GUIDs are copied, so the caller's list stays readable after the protocols are
    // uninstalled.
    copies[i] = h->entries[i]->protocol;
    guids[i] = &copies[i];
  }
  *ProtocolBuffer = guids;
  *ProtocolBufferCount = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_EVENT Event, VOID** Registration) {
  Firmware::ServiceCall call("RegisterProtocolNotify");
  // The event is checked for null only. It is stored as a handle and first used when a matching
  // interface is installed.
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  *Registration = Db().Register(*Protocol, Event);
  return EFI_SUCCESS;
}

void Database::Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& /*runtime*/) {
  // Defined after the service functions because it stores their addresses in the table.
  boot.InstallProtocolInterface = InstallProtocolInterface;
  boot.ReinstallProtocolInterface = ReinstallProtocolInterface;
  boot.UninstallProtocolInterface = UninstallProtocolInterface;
  boot.HandleProtocol = HandleProtocol;
  boot.RegisterProtocolNotify = RegisterProtocolNotify;
  boot.LocateHandle = LocateHandle;
  boot.OpenProtocol = OpenProtocol;
  boot.CloseProtocol = CloseProtocol;
  boot.ProtocolsPerHandle = ProtocolsPerHandle;
  boot.LocateHandleBuffer = LocateHandleBuffer;
  boot.LocateProtocol = LocateProtocol;
  boot.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  boot.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

}  // namespace

std::unique_ptr<Component> MakeProtocolDatabase(Firmware& firmware) {
  return std::make_unique<Database>(firmware);
}

}  // namespace sim::fw
