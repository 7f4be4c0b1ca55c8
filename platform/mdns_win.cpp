// mDNS on Windows: the system's DNS-SD functions (DnsServiceRegister,
// DnsServiceBrowse, DnsServiceResolve and their companions), looked up in
// dnsapi.dll at run time, since systems before Windows 10 1809 (and wine)
// do not have them; creating the component then fails with a text that
// says so. The system calls the callbacks on its own threads.
#include "platform/mdns.h"

#include <winsock2.h>
#include <windows.h>
#include <windns.h>

#include <cstring>
#include <map>
#include <type_traits>
#include <string_view>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

// The answer of an asynchronous DNS-SD call that was accepted (winerror.h
// of newer SDKs).
#ifndef DNS_REQUEST_PENDING
constexpr DWORD DNS_REQUEST_PENDING = 9506;
#endif

using RegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using DeRegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using BrowseFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_BROWSE_REQUEST, PDNS_SERVICE_CANCEL);
using BrowseCancelFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_CANCEL);
using ResolveFn = DNS_STATUS(WINAPI*)(PDNS_SERVICE_RESOLVE_REQUEST, PDNS_SERVICE_CANCEL);
using ConstructFn = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS, WORD,
                                                   WORD, WORD, DWORD, PCWSTR*, PCWSTR*);
using FreeInstanceFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using RecordListFreeFn = VOID(WINAPI*)(PDNS_RECORD, DNS_FREE_TYPE);

struct DnsSd {
  RegisterFn reg = nullptr;
  DeRegisterFn dereg = nullptr;
  BrowseFn browse = nullptr;
  BrowseCancelFn browse_cancel = nullptr;
  ResolveFn resolve = nullptr;
  ConstructFn construct = nullptr;
  FreeInstanceFn free_instance = nullptr;
  RecordListFreeFn record_list_free = nullptr;
};

// The functions, or the name of the first one missing.
Result<DnsSd, std::string> load_dnssd() {
  HMODULE dll = ::LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dll == nullptr) return Err(std::string("mDNS: dnsapi.dll cannot be loaded"));
  DnsSd f;
  std::string missing;
  auto get = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
        reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (fn == nullptr && missing.empty()) missing = name;
  };
  get(f.reg, "DnsServiceRegister");
  get(f.dereg, "DnsServiceDeRegister");
  get(f.browse, "DnsServiceBrowse");
  get(f.browse_cancel, "DnsServiceBrowseCancel");
  get(f.resolve, "DnsServiceResolve");
  get(f.construct, "DnsServiceConstructInstance");
  get(f.free_instance, "DnsServiceFreeInstance");
  get(f.record_list_free, "DnsRecordListFree");
  if (!missing.empty())
    return Err("mDNS: the system's DNS-SD API is not available (dnsapi.dll has no " + missing + ")");
  return f;
}

std::string status_text(DWORD status) {
  return "mDNS: " + os_error_from_code(static_cast<int>(status)).text();
}

std::string strip_dots(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

struct WinMdns;

// One browse: its queue, and the resolutions it started.
struct WinBrowse {
  WinMdns* owner = nullptr;
  std::string fq_type;
  std::wstring query;
  std::shared_ptr<MdnsEventQueue> queue;
  DNS_SERVICE_CANCEL cancel{};
};

struct ResolveContext {
  WinBrowse* browse;
  std::wstring name;
  DNS_SERVICE_CANCEL cancel{};
};

struct RegisterContext {
  HANDLE done = nullptr;
  DWORD status = ERROR_SUCCESS;
};

struct WinMdns final : MdnsComponent {
  explicit WinMdns(DnsSd f) : fn(f) {}

  ~WinMdns() override {
    std::lock_guard lock(mu);
    closing = true;
    for (auto& b : browses) {
      fn.browse_cancel(&b->cancel);
      b->queue->close();
    }
    if (registered) deregister();
  }

  Result<std::shared_ptr<MdnsEventQueue>, std::string> browse(const std::string& fq) override {
    auto b = std::make_unique<WinBrowse>();
    b->owner = this;
    b->fq_type = fq;
    b->query = win::to_wide(strip_dots(fq));
    b->queue = std::make_shared<MdnsEventQueue>();
    DNS_SERVICE_BROWSE_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.InterfaceIndex = 0;
    req.QueryName = b->query.c_str();
    req.pBrowseCallback = &WinMdns::on_browse;
    req.pQueryContext = b.get();
    std::lock_guard lock(mu);
    const DNS_STATUS st = fn.browse(&req, &b->cancel);
    if (st != DNS_REQUEST_PENDING) return Err(status_text(st));
    MdnsEvent started;
    started.kind = MdnsEvent::Kind::SearchStarted;
    started.service_type = fq;
    b->queue->push(std::move(started));
    auto q = b->queue;
    browses.push_back(std::move(b));
    return q;
  }

  Result<void, std::string> register_service(const MdnsServiceInfo& info) override {
    std::lock_guard lock(mu);
    if (registered) deregister();
    const std::wstring name = win::to_wide(info.instance_name + "." + strip_dots(info.service_type));
    const std::wstring host = win::to_wide(strip_dots(info.host_name));
    std::vector<std::wstring> keys, values;
    for (const auto& p : info.properties) {
      keys.push_back(win::to_wide(p.key));
      values.push_back(win::to_wide(p.value.value_or("")));
    }
    std::vector<PCWSTR> kp, vp;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      kp.push_back(keys[i].c_str());
      vp.push_back(values[i].c_str());
    }
    PDNS_SERVICE_INSTANCE inst =
        fn.construct(name.c_str(), host.c_str(), nullptr, nullptr, info.port, 0, 0,
                     static_cast<DWORD>(kp.size()), kp.data(), vp.data());
    if (inst == nullptr) return Err(status_text(::GetLastError()));
    RegisterContext ctx;
    ctx.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DNS_SERVICE_REGISTER_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.InterfaceIndex = 0;
    req.pServiceInstance = inst;
    req.pRegisterCompletionCallback = &WinMdns::on_registered;
    req.pQueryContext = &ctx;
    req.unicastEnabled = FALSE;
    const DWORD st = fn.reg(&req, &register_cancel);
    if (st != DNS_REQUEST_PENDING) {
      fn.free_instance(inst);
      ::CloseHandle(ctx.done);
      return Err(status_text(st));
    }
    // The system answers on its own thread; a registration that does not
    // complete in time is left running and counts as done.
    const DWORD w = ::WaitForSingleObject(ctx.done, 5000);
    ::CloseHandle(ctx.done);
    if (w == WAIT_OBJECT_0 && ctx.status != ERROR_SUCCESS) {
      fn.free_instance(inst);
      return Err(status_text(ctx.status));
    }
    if (current != nullptr) fn.free_instance(current);
    current = inst;
    registered = true;
    return {};
  }

  void deregister() {
    DNS_SERVICE_REGISTER_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.pServiceInstance = current;
    req.pRegisterCompletionCallback = &WinMdns::on_deregistered;
    req.pQueryContext = nullptr;
    fn.dereg(&req, nullptr);
    registered = false;
  }

  static VOID WINAPI on_registered(DWORD status, PVOID ctx, PDNS_SERVICE_INSTANCE inst) {
    auto* c = static_cast<RegisterContext*>(ctx);
    c->status = status;
    (void)inst;
    ::SetEvent(c->done);
  }

  static VOID WINAPI on_deregistered(DWORD, PVOID, PDNS_SERVICE_INSTANCE) {}

  static VOID WINAPI on_browse(DWORD status, PVOID ctx, PDNS_RECORD records) {
    auto* b = static_cast<WinBrowse*>(ctx);
    WinMdns* self = b->owner;
    if (status != ERROR_SUCCESS) {
      MdnsEvent e;
      e.kind = MdnsEvent::Kind::SearchStopped;
      e.service_type = b->fq_type;
      b->queue->push(std::move(e));
      if (records != nullptr) self->fn.record_list_free(records, DnsFreeRecordList);
      return;
    }
    for (PDNS_RECORD r = records; r != nullptr; r = r->pNext) {
      if (r->wType != DNS_TYPE_PTR || r->Data.PTR.pNameHost == nullptr) continue;
      const std::wstring name = r->Data.PTR.pNameHost;
      const std::string full = strip_dots(win::to_utf8(name)) + ".";
      MdnsEvent e;
      e.service_type = b->fq_type;
      e.full_name = full;
      if (r->dwTtl == 0) {  // a goodbye
        e.kind = MdnsEvent::Kind::ServiceRemoved;
        b->queue->push(std::move(e));
        continue;
      }
      e.kind = MdnsEvent::Kind::ServiceFound;
      b->queue->push(std::move(e));
      self->start_resolve(b, name);
    }
    if (records != nullptr) self->fn.record_list_free(records, DnsFreeRecordList);
  }

  void start_resolve(WinBrowse* b, const std::wstring& name) {
    std::lock_guard lock(mu);
    if (closing) return;
    auto ctx = std::make_unique<ResolveContext>();
    ctx->browse = b;
    ctx->name = name;
    DNS_SERVICE_RESOLVE_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.InterfaceIndex = 0;
    req.QueryName = ctx->name.data();
    req.pResolveCompletionCallback = &WinMdns::on_resolved;
    req.pQueryContext = ctx.get();
    if (fn.resolve(&req, &ctx->cancel) == DNS_REQUEST_PENDING) ctx.release();
  }

  static VOID WINAPI on_resolved(DWORD status, PVOID ctx, PDNS_SERVICE_INSTANCE inst) {
    std::unique_ptr<ResolveContext> c(static_cast<ResolveContext*>(ctx));
    WinBrowse* b = c->browse;
    if (status != ERROR_SUCCESS || inst == nullptr) {
      if (inst != nullptr) b->owner->fn.free_instance(inst);
      return;
    }
    MdnsEvent e;
    e.kind = MdnsEvent::Kind::ServiceResolved;
    e.service_type = b->fq_type;
    e.full_name = strip_dots(win::to_utf8(c->name)) + ".";
    e.port = inst->wPort;
    for (DWORD i = 0; i < inst->dwPropertyCount; ++i) {
      MdnsProperty p;
      p.key = inst->keys[i] != nullptr ? win::to_utf8(inst->keys[i]) : std::string();
      if (inst->values[i] != nullptr) p.value = win::to_utf8(inst->values[i]);
      e.properties.push_back(std::move(p));
    }
    if (inst->ip4Address != nullptr) {
      const IP4_ADDRESS a = *inst->ip4Address;  // network order in memory
      std::array<std::uint8_t, 4> bytes{};
      std::memcpy(bytes.data(), &a, 4);
      e.addresses.push_back(SocketAddress::v4(bytes, 0));
    }
    if (inst->ip6Address != nullptr) {
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), inst->ip6Address->IP6Byte, 16);
      e.addresses.push_back(SocketAddress::v6(bytes, 0, 0, inst->dwInterfaceIndex));
    }
    b->owner->fn.free_instance(inst);
    b->queue->push(std::move(e));
  }

  DnsSd fn;
  std::mutex mu;
  bool closing = false;
  std::vector<std::unique_ptr<WinBrowse>> browses;
  DNS_SERVICE_CANCEL register_cancel{};
  PDNS_SERVICE_INSTANCE current = nullptr;
  bool registered = false;
};

}  // namespace

Result<std::unique_ptr<MdnsComponent>, std::string> create_system_mdns() {
  auto f = load_dnssd();
  if (!f) return Err(f.error());
  return std::unique_ptr<MdnsComponent>(std::make_unique<WinMdns>(*f));
}

}  // namespace zelm::os
