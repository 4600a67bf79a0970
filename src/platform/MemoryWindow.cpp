/*
 * Keeps pixel canvases in memory and gives each a tagged integer as its handle. A process-wide
 * registry maps handles to shared owners; a lookup copies the owner under the registry lock, so a
 * canvas outlives its removal while someone still holds it. The registry lock covers the map, and
 * each window's own mutex covers its pixels. ReadMemoryWindow takes the two one after the other,
 * not nested.
 */
#include "platform/MemoryWindow.h"

#include <algorithm>
#include <map>

namespace tarvex::platform {

namespace {

constexpr uintptr_t kTagShift = 48;
constexpr uintptr_t kTag = uintptr_t{0x4D57}; // the high 16 bits of every memory-window handle
constexpr int32_t kMaxSide = 16384;

struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<MemoryWindow>> windows;
    uintptr_t next = 1;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // never destroyed: usable during any static tear-down
    return *registry;
}

uintptr_t HandleValue(HWND window)
{
    return reinterpret_cast<uintptr_t>(window);
}

} // namespace

MemoryWindow::MemoryWindow(int32_t width, int32_t height, uint32_t fill)
    : m_width(width), m_height(height),
      m_pixels(static_cast<size_t>(width) * static_cast<size_t>(height), fill)
{
}

std::vector<uint32_t> MemoryWindow::Snapshot()
{
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released.
    return m_pixels;
}

void MemoryWindow::Fill(uint32_t colour)
{
    std::lock_guard lock(m_mutex);
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

HWND CreateMemoryWindow(int32_t width, int32_t height, uint32_t fill)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto window = std::make_shared<MemoryWindow>(width, height, fill);
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // The counter fills the 48 bits below the tag: the first handle is 0x4D57000000000001 and the
    // next one ends in 2.
    const uintptr_t value = (kTag << kTagShift) | (registry.next++ & ((uintptr_t{1} << kTagShift) - 1));
    registry.windows.emplace(value, std::move(window));
    return reinterpret_cast<HWND>(value);
}

void DestroyMemoryWindow(HWND window)
{
    // Declared before the lock so that it is destroyed after it: the pixels, up to 1 GiB at the
    // largest size, are freed once the registry is unlocked.
    std::shared_ptr<MemoryWindow> gone;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(HandleValue(window));
    if (it != registry.windows.end()) {
        gone = std::move(it->second);
        registry.windows.erase(it);
    }
}

bool IsMemoryWindowHandle(HWND window)
{
    return (HandleValue(window) >> kTagShift) == kTag;
}

std::shared_ptr<MemoryWindow> FindMemoryWindow(HWND window)
{
    if (!IsMemoryWindowHandle(window))
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(HandleValue(window));
    return it == registry.windows.end() ? nullptr : it->second;
}

std::vector<uint32_t> ReadMemoryWindow(HWND window)
{
    auto found = FindMemoryWindow(window);
    return found ? found->Snapshot() : std::vector<uint32_t>{};
}

} // namespace tarvex::platform
