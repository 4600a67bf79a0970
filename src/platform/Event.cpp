// Events and the named-event registry.
#include "platform/Event.h"

#include "platform/WideText.h"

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

struct NamedEventRegistry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;
};

NamedEventRegistry& Registry()
{
    // Never destroyed: holders may outlive static destruction order.
    static auto* registry = new NamedEventRegistry;
    return *registry;
}

} // namespace

std::shared_ptr<Event> OpenNamedEvent(const std::string& name, bool manualReset, bool initiallySet,
                                      bool* alreadyExisted)
{
    NamedEventRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);

    // Drop the names whose last holder has gone.
    for (auto it = registry.events.begin(); it != registry.events.end();) {
        if (it->second.expired())
            it = registry.events.erase(it);
        else
            ++it;
    }

    auto& slot = registry.events[name];
    if (auto existing = slot.lock()) {
        if (alreadyExisted)
            *alreadyExisted = true;
        return existing;
    }
    auto created = std::make_shared<Event>(manualReset, initiallySet);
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
