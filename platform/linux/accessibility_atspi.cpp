#include "platform/accessibility.h"

#include <atspi/atspi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Per bus call. A hung application costs at most this much per call, and
// the caller's deadline bounds the whole request.
constexpr int kBusCallTimeoutMs = 400;
// Nodes visited by a document search before it gives up.
constexpr int kSearchNodeLimit = 3000;
// Values this long are not read, only reported as too long.
constexpr int kValueReadLimit = 256;

// Owns one GObject reference.
template<typename T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p)
        : m_p(p)
    {
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept
        : m_p(o.m_p)
    {
        o.m_p = nullptr;
    }
    Ref& operator=(Ref&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset(T* p = nullptr)
    {
        if (m_p)
            g_object_unref(m_p);
        m_p = p;
    }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Clears a GError after each call; the calls report failure by their result.
struct Err {
    GError* e = nullptr;
    ~Err() { clear(); }
    GError** operator&()
    {
        clear();
        return &e;
    }
    void clear() { g_clear_error(&e); }
    bool failed() const { return e != nullptr; }
};

bool expired(Clock::time_point deadline)
{
    return Clock::now() >= deadline;
}

// All libatspi calls happen on this one thread: the library keeps a single
// process-wide bus connection and caches that are not locked, so callers on
// the pool and on the GUI thread hand their work over and wait, at most until
// their deadline.
class AccessibilityThread {
public:
    static AccessibilityThread& instance()
    {
        static AccessibilityThread thread;
        return thread;
    }

    template<typename R> R run(int timeoutMs, R onTimeout, std::function<R(bool available, Clock::time_point)> work)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        auto task = std::make_shared<std::packaged_task<R()>>(
            [this, work, deadline] { return work(m_available, deadline); });
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return onTimeout;
            m_jobs.push_back(Job {deadline, [task] { (*task)(); }});
        }
        m_wake.notify_one();
        if (result.wait_until(deadline) != std::future_status::ready)
            return onTimeout;
        return result.get();
    }

private:
    struct Job {
        Clock::time_point deadline;
        std::function<void()> work;
    };

    AccessibilityThread()
        : m_thread([this] { loop(); })
    {
    }
    ~AccessibilityThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void loop()
    {
        const int init = atspi_init();
        m_available = init == 0 || init == 1;
        // A private main context: the GUI thread iterates the default one,
        // and must never dispatch this connection's messages.
        GMainContext* context = g_main_context_new();
        if (m_available) {
            atspi_set_main_context(context);
            atspi_set_timeout(kBusCallTimeoutMs, kBusCallTimeoutMs);
        }
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    break;
                if (!m_jobs.empty()) {
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
            }
            // Cache updates from applications queue up between requests.
            while (g_main_context_iteration(context, FALSE)) { }
            if (job.work && !expired(job.deadline))
                job.work();
        }
        g_main_context_unref(context);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_available = false;
    std::thread m_thread;
};

// The element's states asked from the application now. The library's own
// copy is filled when an application registers and follows change events, so
// it can predate a window being shown; asking through the library would also
// let it dispatch events in the middle of the call.
bool freshStates(AtspiAccessible* acc, std::uint64_t* states)
{
    const AtspiObject* obj = &acc->parent;
    if (!obj->app || !obj->app->bus_name || !obj->path)
        return false;
    DBusConnection* bus = obj->app->bus ? obj->app->bus : atspi_get_a11y_bus();
    if (!bus)
        return false;
    DBusMessage* call
        = dbus_message_new_method_call(obj->app->bus_name, obj->path, "org.a11y.atspi.Accessible", "GetState");
    if (!call)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusCallTimeoutMs, &error);
    dbus_message_unref(call);
    if (!reply) {
        dbus_error_free(&error);
        return false;
    }
    bool ok = false;
    DBusMessageIter it, words;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY
        && dbus_message_iter_get_element_type(&it) == DBUS_TYPE_UINT32) {
        dbus_message_iter_recurse(&it, &words);
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; shift += 32) {
            dbus_uint32_t word = 0;
            dbus_message_iter_get_basic(&words, &word);
            value |= std::uint64_t(word) << shift;
            dbus_message_iter_next(&words);
        }
        *states = value;
        ok = true;
    }
    dbus_message_unref(reply);
    return ok;
}

bool hasState(AtspiAccessible* acc, AtspiStateType state)
{
    std::uint64_t states = 0;
    if (freshStates(acc, &states))
        return (states >> unsigned(state)) & 1u;
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
    return set && atspi_state_set_contains(set.get(), state);
}

bool extents(AtspiAccessible* acc, Rect* out)
{
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(acc));
    if (!component)
        return false;
    Err err;
    AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &err);
    if (!r)
        return false;
    *out = Rect {r->x, r->y, r->width, r->height};
    g_free(r);
    return !err.failed();
}

std::string takeString(gchar* s)
{
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

AccessibleKind kindOf(AtspiRole role, bool editable)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return AccessibleKind::Button;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleKind::Edit;
    case ATSPI_ROLE_TEXT:
        return editable ? AccessibleKind::Edit : AccessibleKind::Other;
    case ATSPI_ROLE_TOOL_BAR:
        return AccessibleKind::ToolBar;
    case ATSPI_ROLE_SCROLL_BAR:
        return AccessibleKind::ScrollBar;
    case ATSPI_ROLE_TITLE_BAR:
        return AccessibleKind::TitleBar;
    case ATSPI_ROLE_MENU_BAR:
        return AccessibleKind::MenuBar;
    case ATSPI_ROLE_MENU:
        return AccessibleKind::Menu;
    case ATSPI_ROLE_PAGE_TAB:
        return AccessibleKind::TabItem;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        return AccessibleKind::Document;
    default:
        return AccessibleKind::Other;
    }
}

// Layout containers carry no content of their own.
bool isContainerRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_REDUNDANT_OBJECT:
    case ATSPI_ROLE_APPLICATION:
    case ATSPI_ROLE_DESKTOP_FRAME:
        return true;
    default:
        return false;
    }
}

// The word range at a point of an element that offers text.
bool wordAtPoint(AtspiAccessible* acc, Point p, std::string* text, std::vector<Rect>* rects)
{
    Ref<AtspiText> t(atspi_accessible_get_text_iface(acc));
    if (!t)
        return false;
    Err err;
    const int offset = atspi_text_get_offset_at_point(t.get(), p.x, p.y, ATSPI_COORD_TYPE_SCREEN, &err);
    if (err.failed() || offset < 0)
        return false;
    // Past the end of the text there is no word; asking for one there sends
    // some toolkits' word search into an endless loop.
    const int count = atspi_text_get_character_count(t.get(), &err);
    if (err.failed() || offset >= count)
        return false;
    AtspiTextRange* range = atspi_text_get_string_at_offset(t.get(), offset, ATSPI_TEXT_GRANULARITY_WORD, &err);
    if (!range || err.failed() || !range->content || !*range->content || range->end_offset <= range->start_offset) {
        if (range)
            g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
        // Some toolkits answer only the older boundary call.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        range = atspi_text_get_text_at_offset(t.get(), offset, ATSPI_TEXT_BOUNDARY_WORD_START, &err);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (!range || err.failed() || !range->content || !*range->content) {
        if (range)
            g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
        return false;
    }
    *text = range->content;
    AtspiRect* r = atspi_text_get_range_extents(t.get(), range->start_offset, range->end_offset,
                                                ATSPI_COORD_TYPE_SCREEN, &err);
    if (r && !err.failed())
        rects->push_back(Rect {r->x, r->y, r->width, r->height});
    g_free(r);
    g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
    return true;
}

// The application's top-level window that contains the point. With a known
// process and window, the one whose box matches the window's: the window
// system knows what is on top, while the states an application reported when
// it registered may be out of date. Otherwise the showing window, the active
// one first.
Ref<AtspiAccessible> frameAt(Point p, int pid, const Rect* windowBox, Clock::time_point deadline,
                             bool* appFound = nullptr)
{
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    Err err;
    const int apps = atspi_accessible_get_child_count(desktop.get(), &err);
    Ref<AtspiAccessible> best;
    long bestScore = 0;
    for (int i = 0; i < apps && !expired(deadline); ++i) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &err));
        if (!app)
            continue;
        if (pid > 0 && int(atspi_accessible_get_process_id(app.get(), &err)) != pid)
            continue;
        if (appFound)
            *appFound = true;
        const int windows = atspi_accessible_get_child_count(app.get(), &err);
        for (int j = 0; j < windows && !expired(deadline); ++j) {
            Ref<AtspiAccessible> win(atspi_accessible_get_child_at_index(app.get(), j, &err));
            Rect r;
            if (!win || !extents(win.get(), &r) || !r.contains(p))
                continue;
            long score = 0;
            if (windowBox) {
                score = std::labs(long(r.x) - windowBox->x) + std::labs(long(r.y) - windowBox->y)
                    + std::labs(long(r.width) - windowBox->width) + std::labs(long(r.height) - windowBox->height);
            } else {
                if (!hasState(win.get(), ATSPI_STATE_SHOWING))
                    continue;
                score = hasState(win.get(), ATSPI_STATE_ACTIVE) ? 0 : 1;
            }
            if (!best || score < bestScore) {
                best = std::move(win);
                bestScore = score;
            }
        }
    }
    return best;
}

Ref<AtspiAccessible> frameForPoint(Point p, WindowId window, Clock::time_point deadline)
{
    const int pid = windowProcessId(window);
    Rect box;
    if (pid > 0 && windowRect(window, &box)) {
        bool appFound = false;
        Ref<AtspiAccessible> frame = frameAt(p, pid, &box, deadline, &appFound);
        // The window on top belongs to this application: windows of others
        // lie below it and must not answer for it.
        if (frame || appFound)
            return frame;
    }
    return frameAt(p, 0, nullptr, deadline);
}

Ref<AtspiAccessible> deepestAt(Ref<AtspiAccessible> current, Point p, Clock::time_point deadline)
{
    for (int depth = 0; depth < 64 && !expired(deadline); ++depth) {
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
        if (!component)
            break;
        Err err;
        Ref<AtspiAccessible> child(
            atspi_component_get_accessible_at_point(component.get(), p.x, p.y, ATSPI_COORD_TYPE_SCREEN, &err));
        if (!child || child.get() == current.get())
            break;
        current = std::move(child);
    }
    // A scrolled text view may answer with its viewport child, which has no
    // text of its own; the text belongs to the parent.
    Ref<AtspiText> text(atspi_accessible_get_text_iface(current.get()));
    if (!text) {
        Err err;
        Ref<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), &err));
        Ref<AtspiText> parentText(parent ? atspi_accessible_get_text_iface(parent.get()) : nullptr);
        Rect r;
        if (parentText && extents(parent.get(), &r) && r.contains(p))
            current = std::move(parent);
    }
    return current;
}

void readValue(AtspiAccessible* acc, AtspiRole role, bool editable, AccessibleElement* out)
{
    Err err;
    Ref<AtspiValue> value(atspi_accessible_get_value_iface(acc));
    if (value) {
        out->value = takeString(atspi_value_get_text(value.get(), &err));
        if (!out->value.empty())
            return;
    }
    // Editable fields and combo boxes hold their value as their text.
    if (!editable && role != ATSPI_ROLE_COMBO_BOX)
        return;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(acc));
    if (!text)
        return;
    const int count = atspi_text_get_character_count(text.get(), &err);
    if (count >= kValueReadLimit) {
        out->valueTooLong = true;
        return;
    }
    if (count > 0)
        out->value = takeString(atspi_text_get_text(text.get(), 0, count, &err));
}

AccessibleElement readElementAt(Point p, Clock::time_point deadline)
{
    AccessibleElement out;
    const Clock::time_point start = Clock::now();
    Ref<AtspiAccessible> frame = frameForPoint(p, windowAtPoint(p), deadline);
    if (!frame) {
        // A search that ran into the per-call limit met an application that
        // does not answer, rather than an empty spot.
        const bool slow = Clock::now() - start >= std::chrono::milliseconds(kBusCallTimeoutMs);
        out.status = expired(deadline) || slow ? kA11yTimedOut : kA11yNoElement;
        return out;
    }
    Ref<AtspiAccessible> element = deepestAt(std::move(frame), p, deadline);
    AtspiAccessible* acc = element.get();
    out.status = 0;
    out.offscreen = !hasState(acc, ATSPI_STATE_SHOWING);
    out.invisible = !hasState(acc, ATSPI_STATE_VISIBLE);
    const bool editable = hasState(acc, ATSPI_STATE_EDITABLE);
    extents(acc, &out.bounds);
    Err err;
    const AtspiRole role = atspi_accessible_get_role(acc, &err);
    out.nativeRole = int(role);
    out.kind = kindOf(role, editable);
    out.contentElement = !isContainerRole(role);
    out.controlElement = true;
    {
        Ref<AtspiText> text(atspi_accessible_get_text_iface(acc));
        out.hasText = bool(text);
    }
    // Controls (buttons, fields, bars, menus, tabs) are never read by word;
    // some toolkits are slow to answer a hit test inside a line edit.
    const bool control = out.kind != AccessibleKind::Other && out.kind != AccessibleKind::Document;
    if (out.hasText && !control && !expired(deadline))
        out.wordRead = wordAtPoint(acc, p, &out.wordText, &out.wordRects);
    if (!expired(deadline))
        readValue(acc, role, editable, &out);
    if (!expired(deadline))
        out.name = takeString(atspi_accessible_get_name(acc, &err));
    return out;
}

AccessibleWord searchDocumentWord(WindowId window, Point p, Clock::time_point deadline)
{
    AccessibleWord out;
    Ref<AtspiAccessible> root = frameForPoint(p, window, deadline);
    if (!root)
        return out;
    // Breadth first, as a descendant search finds the outermost document.
    std::deque<Ref<AtspiAccessible>> queue;
    queue.push_back(std::move(root));
    int visited = 0;
    while (!queue.empty() && visited < kSearchNodeLimit && !expired(deadline)) {
        Ref<AtspiAccessible> node = std::move(queue.front());
        queue.pop_front();
        ++visited;
        Err err;
        const AtspiRole role = atspi_accessible_get_role(node.get(), &err);
        if (kindOf(role, false) == AccessibleKind::Document) {
            Ref<AtspiText> text(atspi_accessible_get_text_iface(node.get()));
            if (text) {
                std::vector<Rect> rects;
                out.found = wordAtPoint(node.get(), p, &out.text, &rects);
                return out;
            }
        }
        const int n = atspi_accessible_get_child_count(node.get(), &err);
        for (int i = 0; i < n && visited + int(queue.size()) < kSearchNodeLimit; ++i) {
            Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node.get(), i, &err));
            if (child)
                queue.push_back(std::move(child));
        }
    }
    return out;
}

} // namespace

AccessibleElement accessibleAt(Point p, int timeoutMs)
{
    AccessibleElement timedOut;
    timedOut.status = kA11yTimedOut;
    return AccessibilityThread::instance().run<AccessibleElement>(timeoutMs, timedOut,
                                                                  [p](bool available, Clock::time_point deadline) {
                                                                      if (!available) {
                                                                          AccessibleElement none;
                                                                          none.status = kA11yUnavailable;
                                                                          return none;
                                                                      }
                                                                      return readElementAt(p, deadline);
                                                                  });
}

AccessibleWord documentWordAt(WindowId window, Point p, int timeoutMs)
{
    return AccessibilityThread::instance().run<AccessibleWord>(
        timeoutMs, AccessibleWord {}, [window, p](bool available, Clock::time_point deadline) {
            return available ? searchDocumentWord(window, p, deadline) : AccessibleWord {};
        });
}

} // namespace platform
