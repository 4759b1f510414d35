// SPDX-License-Identifier: GPL-3.0-or-later
// Windows 10 (1809) and later: DnsServiceRegister, one registration per
// service, looked up in dnsapi.dll at run time so that the program still
// starts on a Windows without it (then nothing is announced, and it says so).
#include "scpi/lan/announcer.h"

#include <QHostInfo>

#include <windows.h>
#include <windns.h>

#include <memory>
#include <string>
#include <vector>

namespace lan {

namespace {

using ConstructFn = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS, WORD, WORD, WORD, DWORD,
                                                   PCWSTR*, PCWSTR*);
using FreeFn = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using RegisterFn = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
constexpr DWORD kRequestPending = 9506;   // DNS_REQUEST_PENDING: the registration goes on in the background

void WINAPI registered(DWORD, PVOID, PDNS_SERVICE_INSTANCE instance)
{
    (void)instance;   // the registration's own copy; freed on withdrawal
}

}   // namespace

class AnnouncerBackend {
public:
    HMODULE dll = nullptr;
    ConstructFn construct = nullptr;
    FreeFn free = nullptr;
    RegisterFn reg = nullptr;
    RegisterFn dereg = nullptr;
    struct Entry {
        PDNS_SERVICE_INSTANCE instance = nullptr;
        DNS_SERVICE_REGISTER_REQUEST request{};
    };
    std::vector<std::unique_ptr<Entry>> entries;   // the system holds each request until it is withdrawn

    ~AnnouncerBackend()
    {
        for (auto& e : entries) {
            dereg(&e->request, nullptr);
            free(e->instance);
        }
        if (dll)
            FreeLibrary(dll);
    }
};

Announcer::Announcer(QObject* parent) : QObject(parent) {}
Announcer::~Announcer() { withdraw(); }

bool Announcer::announce(const AnnouncedIdentity& id, const std::vector<Announcement>& services)
{
    withdraw();
    auto b = std::make_unique<AnnouncerBackend>();
    b->dll = LoadLibraryW(L"dnsapi.dll");
    if (b->dll) {
        b->construct = reinterpret_cast<ConstructFn>(
            reinterpret_cast<void*>(GetProcAddress(b->dll, "DnsServiceConstructInstance")));
        b->free = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(b->dll, "DnsServiceFreeInstance")));
        b->reg = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(GetProcAddress(b->dll, "DnsServiceRegister")));
        b->dereg = reinterpret_cast<RegisterFn>(
            reinterpret_cast<void*>(GetProcAddress(b->dll, "DnsServiceDeRegister")));
    }
    if (!b->construct || !b->free || !b->reg || !b->dereg) {
        why_ = QStringLiteral("this Windows has no DnsServiceRegister (Windows 10 1809 or later has)");
        return false;
    }
    const auto txt = TxtOf(id);
    std::vector<std::wstring> keys, values;
    for (const auto& [k, v] : txt) {
        keys.push_back(k.toStdWString());
        values.push_back(v.toStdWString());
    }
    std::vector<PCWSTR> keyPtrs, valuePtrs;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        keyPtrs.push_back(keys[k].c_str());
        valuePtrs.push_back(values[k].c_str());
    }
    const std::wstring host = (QHostInfo::localHostName() + QStringLiteral(".local")).toStdWString();
    for (const Announcement& s : services) {
        if (!Reachable(s.listen))
            continue;
        const std::wstring name = (id.name + u'.' + s.type + QStringLiteral(".local")).toStdWString();
        auto e = std::make_unique<AnnouncerBackend::Entry>();
        e->instance = b->construct(name.c_str(), host.c_str(), nullptr, nullptr, s.port, 0, 0, DWORD(keyPtrs.size()),
                                   keyPtrs.data(), valuePtrs.data());
        if (!e->instance)
            continue;
        e->request.Version = DNS_QUERY_REQUEST_VERSION1;
        e->request.InterfaceIndex = 0;
        e->request.pServiceInstance = e->instance;
        e->request.pRegisterCompletionCallback = registered;
        if (b->reg(&e->request, nullptr) != kRequestPending) {
            b->free(e->instance);
            continue;
        }
        b->entries.push_back(std::move(e));
        announced_ << s.type;
    }
    if (b->entries.empty()) {
        why_ = announced_.isEmpty() && !services.empty()
            ? QStringLiteral("no service could be registered, or every one listens on a loopback address only")
            : QStringLiteral("nothing to announce");
        return false;
    }
    backend_ = std::move(b);
    return true;
}

void Announcer::withdraw()
{
    backend_.reset();
    announced_.clear();
}

}   // namespace lan
