// Events and the named-event registry.
#include "platform/Event.h"

#include "platform/WideText.h"

#include <atomic>
#include <chrono>
#include <map>

namespace tarvex::platform {

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto isSet = [this] { return m_set; };
    if (timeoutMs == kWaitForever)
        m_cond.wait(lock, isSet);
    else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    if (!m_manualReset)
        m_set = false;
    return true;
}

namespace {

// Names of the events that have a holder. An entry goes with the event's last
// holder, so the registry holds nothing once every camera is gone and the
// library can be unloaded without leaving memory behind.
struct NamedEventRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;

    ~NamedEventRegistry() { s_gone.store(true); }

    // Set once static destruction has taken the registry; an event released
    // after that (a holder that outlives the library's statics) just goes.
    static inline std::atomic<bool> s_gone{false};
};

NamedEventRegistry& Registry()
{
    static NamedEventRegistry registry;
    return registry;
}

void ReleaseNamedEvent(const std::string& name, Event* event)
{
    if (!NamedEventRegistry::s_gone.load()) {
        NamedEventRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.events.find(name);
        // A new event may have taken the name after this one's last holder
        // let go and before this deleter ran: leave that one alone.
        if (it != registry.events.end() && it->second.expired())
            registry.events.erase(it);
    }
    delete event;
}

} // namespace

std::shared_ptr<Event> OpenNamedEvent(const std::string& name, bool manualReset, bool initiallySet,
                                      bool* alreadyExisted)
{
    // Made before the registry is locked, since its deleter takes that lock:
    // the deleter runs here, after the lock has been let go, when the name
    // is taken already or an allocation below fails. It keeps the name
    // behind a pointer, so that copying it allocates nothing.
    auto key = std::make_shared<const std::string>(name);
    std::shared_ptr<Event> created(new Event(manualReset, initiallySet),
                                   [key](Event* event) { ReleaseNamedEvent(*key, event); });
    NamedEventRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);

    auto& slot = registry.events[name];
    if (auto existing = slot.lock()) {
        if (alreadyExisted)
            *alreadyExisted = true;
        return existing;
    }
    slot = created;
    if (alreadyExisted)
        *alreadyExisted = false;
    return created;
}

std::shared_ptr<Event> OpenNamedEvent(const std::wstring& name, bool manualReset, bool initiallySet,
                                      bool* alreadyExisted)
{
    std::string utf8;
    if (!WideToUtf8(name.c_str(), utf8))
        return nullptr;
    return OpenNamedEvent(utf8, manualReset, initiallySet, alreadyExisted);
}

} // namespace tarvex::platform
