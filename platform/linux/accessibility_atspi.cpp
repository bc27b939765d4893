#include "platform/accessibility.h"

#include <atspi/atspi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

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
    // A second reference to an object held elsewhere.
    static Ref share(T* p)
    {
        if (p)
            g_object_ref(p);
        return Ref(p);
    }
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

// The main context the accessibility thread iterates; used on that thread only.
GMainContext* g_busContext = nullptr;

// A connection waiting to be moved by whichever thread iterates the default
// main context.
struct Adoption {
    DBusConnection* connection;
    GMainContext* context;
};

gboolean adoptOnDefaultContext(gpointer data)
{
    const auto* adoption = static_cast<const Adoption*>(data);
    atspi_dbus_connection_setup_with_g_main(adoption->connection, adoption->context);
    return G_SOURCE_REMOVE;
}

void freeAdoption(gpointer data)
{
    auto* adoption = static_cast<Adoption*>(data);
    dbus_connection_unref(adoption->connection);
    g_main_context_unref(adoption->context);
    delete adoption;
}

// An application that offers a connection of its own (GTK does) is reached
// over it, and the library attaches that connection to the process's default
// main context, which the GUI thread iterates. Two threads would then read
// one connection: a reply taken by the GUI thread leaves the call here
// waiting out its whole timeout, and the library's handlers would run on
// both threads. So every such connection moves to this thread's context.
// Its sources may only be taken off the default context by a thread that
// owns that context at the time: this one when nobody iterates it, else the
// GUI thread itself, between two of its dispatches, at once (the move
// outranks the connection's own sources there).
void adoptConnection(DBusConnection* connection)
{
    GMainContext* defaultContext = g_main_context_default();
    if (g_main_context_acquire(defaultContext)) {
        atspi_dbus_connection_setup_with_g_main(connection, g_busContext);
        g_main_context_release(defaultContext);
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, adoptOnDefaultContext,
                          new Adoption {dbus_connection_ref(connection), g_main_context_ref(g_busContext)},
                          freeAdoption);
    g_source_attach(source, defaultContext);
    g_source_unref(source);
}

// The applications' own connections not moved yet. The desktop's list is
// the library's own copy: no bus call.
void adoptApplicationConnections()
{
    // Held, so that a pointer seen once is never another connection later.
    static std::set<DBusConnection*> adopted;
    if (!g_busContext)
        return;
    DBusConnection* shared = atspi_get_a11y_bus();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return;
    GError* error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app)
            continue;
        DBusConnection* own = app->parent.app ? app->parent.app->bus : nullptr;
        if (own && own != shared && adopted.insert(own).second) {
            dbus_connection_ref(own);
            adoptConnection(own);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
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
            g_busContext = context;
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
            adoptApplicationConnections();
            if (job.work && !expired(job.deadline))
                job.work();
        }
        g_busContext = nullptr;
        g_main_context_unref(context);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_available = false;
    std::thread m_thread;
};

// The element's states asked from the application now, all in one call. The
// library's own copy is filled when an application registers and follows
// change events, so it can predate a window being shown; asking through the
// library would also let it dispatch events in the middle of the call.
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

// A snapshot of an element's states.
class States {
public:
    explicit States(AtspiAccessible* acc)
    {
        if (freshStates(acc, &m_bits)) {
            m_known = true;
            return;
        }
        Ref<AtspiStateSet> set(atspi_accessible_get_state_set(acc));
        if (!set)
            return;
        m_known = true;
        GArray* list = atspi_state_set_get_states(set.get());
        for (guint i = 0; list && i < list->len; ++i) {
            const int state = g_array_index(list, AtspiStateType, i);
            if (state >= 0 && state < 64)
                m_bits |= std::uint64_t(1) << unsigned(state);
        }
        if (list)
            g_array_free(list, TRUE);
    }
    bool has(AtspiStateType state) const { return (m_bits >> unsigned(state)) & 1u; }
    // False when the application did not say (a busy application may let
    // one call run out while it answers the others).
    bool known() const { return m_known; }

private:
    std::uint64_t m_bits = 0;
    bool m_known = false;
};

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

// Editors and documents hold text to read: multi-line editable text counts as
// a document, while single-line entries and password fields stay edit fields.
AccessibleKind kindOf(AtspiRole role, bool editable, bool multiLine)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return AccessibleKind::Button;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleKind::Edit;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
        if (multiLine)
            return AccessibleKind::Document;
        return editable || role == ATSPI_ROLE_ENTRY ? AccessibleKind::Edit : AccessibleKind::Other;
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
    case ATSPI_ROLE_TERMINAL:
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
Ref<AtspiAccessible> bestFrame(AtspiAccessible* app, Point p, const Rect* windowBox, Clock::time_point deadline,
                               long* bestScore)
{
    Err err;
    Ref<AtspiAccessible> best;
    const int windows = atspi_accessible_get_child_count(app, &err);
    for (int j = 0; j < windows && !expired(deadline); ++j) {
        Ref<AtspiAccessible> win(atspi_accessible_get_child_at_index(app, j, &err));
        Rect r;
        if (!win || !extents(win.get(), &r) || !r.contains(p))
            continue;
        long score = 0;
        if (windowBox) {
            score = std::labs(long(r.x) - windowBox->x) + std::labs(long(r.y) - windowBox->y)
                + std::labs(long(r.width) - windowBox->width) + std::labs(long(r.height) - windowBox->height);
        } else {
            const States states(win.get());
            if (!states.has(ATSPI_STATE_SHOWING))
                continue;
            score = states.has(ATSPI_STATE_ACTIVE) ? 0 : 1;
        }
        if (!best || score < *bestScore) {
            best = std::move(win);
            *bestScore = score;
        }
    }
    return best;
}

// This program's own windows are never read: they answer on the GUI thread,
// which may be the one waiting for the answer.
int ownPid()
{
    static const int pid = int(getpid());
    return pid;
}

// What the bus offers for the windows under the pointer, kept between reads
// on the accessibility thread: the application of each process, and for each
// window its frame and first document. Finding them takes a call per
// application and window; a read through a known frame takes a few. An entry
// holds while its window keeps its place and size and its application
// answers; a window with nothing on the bus is asked again when an
// application comes or goes, or after half a second, since applications
// register and build their windows' tree a moment after they map them.
class BusCache {
public:
    // The frame for `window` (the window under `p`), from the cache when the
    // window has not changed.
    Ref<AtspiAccessible> frameFor(Point p, WindowId window, Clock::time_point deadline)
    {
        const int pid = window ? windowProcessId(window) : 0;
        Entry* entry = entryFor(window, pid);
        const int apps = applicationCount();
        if (entry && entry->looked && entry->frame) {
            // The application may have placed its frame after it told us
            // where it was: look again before looking elsewhere.
            if (!entry->frameBox.contains(p))
                extents(entry->frame.get(), &entry->frameBox);
            if (entry->frameBox.contains(p))
                return Ref<AtspiAccessible>::share(entry->frame.get());
            if (Clock::now() < entry->retryAt)
                return {};
        } else if (entry && entry->looked && Clock::now() < entry->retryAt && apps == entry->applications) {
            return {};
        }
        const Rect box = entry ? entry->box : Rect {};
        Ref<AtspiAccessible> frame;
        bool appFound = pid == ownPid(); // and never read
        if (pid > 0 && entry && !appFound) {
            Ref<AtspiAccessible> app = appOf(pid, deadline);
            appFound = bool(app);
            long score = 0;
            if (app)
                frame = bestFrame(app.get(), p, &box, deadline, &score);
        }
        // The window on top belongs to this application: windows of others
        // lie below it and must not answer for it. Where no window is, only
        // the desktop is.
        if (!frame && !appFound && window)
            frame = anyFrameAt(p, deadline);
        if (!entry || expired(deadline))
            return frame;
        entry->looked = true;
        entry->frame = Ref<AtspiAccessible>::share(frame.get());
        entry->frameBox = Rect {};
        if (frame)
            extents(frame.get(), &entry->frameBox);
        entry->retryAt = Clock::now() + kRetryMissAfter;
        entry->applications = apps;
        entry->documentSearched = false;
        entry->document.reset();
        return frame;
    }

    // The window's first document that offers text (searched once per entry).
    Ref<AtspiAccessible> documentFor(Point p, WindowId window, Clock::time_point deadline)
    {
        Ref<AtspiAccessible> frame = frameFor(p, window, deadline);
        if (!frame)
            return {};
        auto it = m_windows.find(window);
        Entry* entry = it == m_windows.end() ? nullptr : &it->second;
        if (entry && entry->documentSearched && (entry->document || Clock::now() < entry->documentRetryAt))
            return Ref<AtspiAccessible>::share(entry->document.get());
        Ref<AtspiAccessible> document = searchDocument(std::move(frame), deadline);
        if (entry && !expired(deadline)) {
            entry->documentSearched = true;
            entry->document = Ref<AtspiAccessible>::share(document.get());
            entry->documentRetryAt = Clock::now() + kRetryMissAfter;
        }
        return document;
    }

    // The application behind the window stopped answering: look it up anew.
    void forget(WindowId window)
    {
        m_windows.erase(window);
        m_apps.clear();
    }

private:
    static constexpr std::chrono::milliseconds kRetryMissAfter {500};
    static constexpr std::size_t kMaxWindows = 64;

    struct Entry {
        Rect box; // the window's place when the entry was made
        int pid = 0;
        bool looked = false;
        Ref<AtspiAccessible> frame;
        Rect frameBox;
        Clock::time_point retryAt;
        int applications = 0; // applications on the bus when it was looked up
        bool documentSearched = false;
        Ref<AtspiAccessible> document;
        Clock::time_point documentRetryAt;
    };

    // The window's entry, made anew when the window has moved or changed size,
    // or its id now names another process's window (the X server reuses ids).
    Entry* entryFor(WindowId window, int pid)
    {
        Rect box;
        if (!window || !windowRect(window, &box)) {
            m_windows.erase(window);
            return nullptr;
        }
        auto it = m_windows.find(window);
        if (it != m_windows.end() && sameRect(it->second.box, box) && it->second.pid == pid)
            return &it->second;
        if (it == m_windows.end() && m_windows.size() >= kMaxWindows)
            m_windows.clear();
        Entry& entry = m_windows[window];
        entry = Entry {};
        entry.box = box;
        entry.pid = pid;
        return &entry;
    }

    static bool sameRect(const Rect& a, const Rect& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    // The library keeps the desktop's list of applications up to date from
    // the registry's events: no bus call.
    static int applicationCount()
    {
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        Err err;
        return desktop ? atspi_accessible_get_child_count(desktop.get(), &err) : 0;
    }

    // The application of a process: the desktop's children are asked for
    // their process once, and again only when the process is not among them.
    Ref<AtspiAccessible> appOf(int pid, Clock::time_point deadline)
    {
        auto it = m_apps.find(pid);
        if (it == m_apps.end()) {
            fillApps(deadline);
            it = m_apps.find(pid);
        }
        return it == m_apps.end() ? Ref<AtspiAccessible>() : Ref<AtspiAccessible>::share(it->second.get());
    }

    void fillApps(Clock::time_point deadline)
    {
        m_apps.clear();
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop)
            return;
        Err err;
        const int apps = atspi_accessible_get_child_count(desktop.get(), &err);
        for (int i = 0; i < apps && !expired(deadline); ++i) {
            Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &err));
            if (!app)
                continue;
            const int pid = int(atspi_accessible_get_process_id(app.get(), &err));
            if (pid > 0 && pid != ownPid() && !err.failed())
                m_apps[pid] = std::move(app);
        }
        // Applications met for the first time have been asked for their own
        // connection; the answers that came meanwhile are taken now, before
        // any call goes to them.
        while (g_busContext && g_main_context_iteration(g_busContext, FALSE)) { }
        adoptApplicationConnections();
    }

    // Without a process to go by: the best frame of any application.
    static Ref<AtspiAccessible> anyFrameAt(Point p, Clock::time_point deadline)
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
            if (!app || int(atspi_accessible_get_process_id(app.get(), &err)) == ownPid())
                continue;
            long score = 0;
            Ref<AtspiAccessible> frame = bestFrame(app.get(), p, nullptr, deadline, &score);
            if (frame && (!best || score < bestScore)) {
                best = std::move(frame);
                bestScore = score;
            }
        }
        return best;
    }

    // Breadth first, as a descendant search finds the outermost document.
    static Ref<AtspiAccessible> searchDocument(Ref<AtspiAccessible> root, Clock::time_point deadline)
    {
        std::deque<Ref<AtspiAccessible>> queue;
        queue.push_back(std::move(root));
        int visited = 0;
        while (!queue.empty() && visited < kSearchNodeLimit && !expired(deadline)) {
            Ref<AtspiAccessible> node = std::move(queue.front());
            queue.pop_front();
            ++visited;
            Err err;
            const AtspiRole role = atspi_accessible_get_role(node.get(), &err);
            if (kindOf(role, false, false) == AccessibleKind::Document) {
                Ref<AtspiText> text(atspi_accessible_get_text_iface(node.get()));
                if (text)
                    return node;
            }
            const int n = atspi_accessible_get_child_count(node.get(), &err);
            for (int i = 0; i < n && visited + int(queue.size()) < kSearchNodeLimit; ++i) {
                Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node.get(), i, &err));
                if (child)
                    queue.push_back(std::move(child));
            }
        }
        return {};
    }

    std::map<WindowId, Entry> m_windows;
    std::map<int, Ref<AtspiAccessible>> m_apps;
};

// Used on the accessibility thread only.
BusCache& busCache()
{
    static BusCache cache;
    return cache;
}

// From the frame down to the deepest object at the point, one hit test per
// level. `answered` is false when the frame itself did not answer.
Ref<AtspiAccessible> deepestAt(Ref<AtspiAccessible> current, Point p, Clock::time_point deadline, bool* answered)
{
    *answered = true;
    for (int depth = 0; depth < 64 && !expired(deadline); ++depth) {
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
        if (!component)
            break;
        Err err;
        Ref<AtspiAccessible> child(
            atspi_component_get_accessible_at_point(component.get(), p.x, p.y, ATSPI_COORD_TYPE_SCREEN, &err));
        if (depth == 0 && err.failed())
            *answered = false;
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
    const WindowId window = windowAtPoint(p);
    Ref<AtspiAccessible> element;
    for (int attempt = 0; attempt < 2 && !element; ++attempt) {
        Ref<AtspiAccessible> frame = busCache().frameFor(p, window, deadline);
        if (!frame)
            break;
        bool answered = true;
        element = deepestAt(std::move(frame), p, deadline, &answered);
        // A frame kept from an earlier read whose application has gone.
        if (!answered && !expired(deadline)) {
            busCache().forget(window);
            element.reset();
        }
    }
    if (!element) {
        // A search that ran into the per-call limit met an application that
        // does not answer, rather than an empty spot.
        const bool slow = Clock::now() - start >= std::chrono::milliseconds(kBusCallTimeoutMs);
        out.status = expired(deadline) || slow ? kA11yTimedOut : kA11yNoElement;
        return out;
    }
    AtspiAccessible* acc = element.get();
    out.status = 0;
    const States states(acc);
    // The hit test found it where the pointer is: unless the application
    // says otherwise, it is on the screen.
    out.offscreen = states.known() && !states.has(ATSPI_STATE_SHOWING);
    out.invisible = states.known() && !states.has(ATSPI_STATE_VISIBLE);
    const bool editable = states.has(ATSPI_STATE_EDITABLE);
    extents(acc, &out.bounds);
    Err err;
    const AtspiRole role = atspi_accessible_get_role(acc, &err);
    out.nativeRole = int(role);
    out.kind = kindOf(role, editable, states.has(ATSPI_STATE_MULTI_LINE));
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
    // A document's value is its whole text: never wanted, and long.
    if (!expired(deadline) && out.kind != AccessibleKind::Document)
        readValue(acc, role, editable, &out);
    if (!expired(deadline))
        out.name = takeString(atspi_accessible_get_name(acc, &err));
    return out;
}

AccessibleWord searchDocumentWord(WindowId window, Point p, Clock::time_point deadline)
{
    AccessibleWord out;
    Ref<AtspiAccessible> document = busCache().documentFor(p, window, deadline);
    if (!document || expired(deadline))
        return out;
    std::vector<Rect> rects;
    out.found = wordAtPoint(document.get(), p, &out.text, &rects);
    return out;
}

// The accessibility status on the session bus, over a private connection so
// that no call waits longer than its timeout (the shared connection's
// registration waits for the bus's default of 25 s).
class StatusCall {
public:
    explicit StatusCall(int timeoutMs)
        : m_timeoutMs(timeoutMs)
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            return;
        DBusError error;
        dbus_error_init(&error);
        m_bus = dbus_connection_open_private(address, &error);
        dbus_error_free(&error);
        if (!m_bus)
            return;
        dbus_connection_set_exit_on_disconnect(m_bus, FALSE);
        // The bus answers nothing before the connection says hello.
        DBusMessage* hello = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "Hello");
        DBusMessage* reply = call(hello);
        if (!reply)
            close();
        else
            dbus_message_unref(reply);
    }
    ~StatusCall() { close(); }

    bool get(bool* enabled)
    {
        DBusMessage* message = propertyCall("Get");
        if (!message)
            return false;
        DBusMessage* reply = call(message);
        if (!reply)
            return false;
        bool ok = false;
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                dbus_bool_t value = FALSE;
                dbus_message_iter_get_basic(&variant, &value);
                *enabled = value;
                ok = true;
            }
        }
        dbus_message_unref(reply);
        return ok;
    }

    bool set(bool enabled)
    {
        DBusMessage* message = propertyCall("Set");
        if (!message)
            return false;
        DBusMessageIter it, variant;
        dbus_message_iter_init_append(message, &it);
        const dbus_bool_t value = enabled;
        if (!dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant)
            || !dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value)
            || !dbus_message_iter_close_container(&it, &variant)) {
            dbus_message_unref(message);
            return false;
        }
        DBusMessage* reply = call(message);
        if (!reply)
            return false;
        dbus_message_unref(reply);
        return true;
    }

private:
    DBusMessage* propertyCall(const char* method)
    {
        if (!m_bus)
            return nullptr;
        DBusMessage* message = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                            "org.freedesktop.DBus.Properties", method);
        const char* interface = "org.a11y.Status";
        const char* property = "IsEnabled";
        if (message
            && !dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                         DBUS_TYPE_INVALID)) {
            dbus_message_unref(message);
            return nullptr;
        }
        return message;
    }

    // Sends and waits for the answer; takes the message.
    DBusMessage* call(DBusMessage* message)
    {
        if (!message)
            return nullptr;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_bus, message, m_timeoutMs, &error);
        dbus_message_unref(message);
        dbus_error_free(&error);
        return reply;
    }

    void close()
    {
        if (!m_bus)
            return;
        dbus_connection_close(m_bus);
        dbus_connection_unref(m_bus);
        m_bus = nullptr;
    }

    DBusConnection* m_bus = nullptr;
    int m_timeoutMs;
};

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

bool accessibilityEnabled(bool* enabled, int timeoutMs)
{
    struct Answer {
        bool ok = false;
        bool enabled = false;
    };
    const Answer answer
        = AccessibilityThread::instance().run<Answer>(timeoutMs, Answer {}, [timeoutMs](bool, Clock::time_point) {
              Answer a;
              a.ok = StatusCall(timeoutMs).get(&a.enabled);
              return a;
          });
    if (answer.ok)
        *enabled = answer.enabled;
    return answer.ok;
}

bool setAccessibilityEnabled(bool enabled, int timeoutMs)
{
    return AccessibilityThread::instance().run<bool>(
        timeoutMs, false,
        [enabled, timeoutMs](bool, Clock::time_point) { return StatusCall(timeoutMs).set(enabled); });
}

} // namespace platform
