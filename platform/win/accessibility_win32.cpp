/*
 * Finds which accessible element, or which document word, lies under a screen point. Every COM
 * call runs on one single-threaded-apartment worker, so a target program that stops answering
 * costs the caller at most its timeout. accessibleAt and documentWordAt queue a job and wait for
 * it. The job uses the single Reader, which creates the UI Automation client on first use and
 * otherwise reads IAccessible. Results pass through a shared_ptr because a timed-out job still
 * finishes later and writes its answer.
 */
#include "platform/accessibility.h"

#include "comworker.h"
#include "uiautomation.h"
#include "wintext.h"

#include <oleacc.h>

#include <memory>

// UI Automation first, as every current toolkit serves it; where it is not
// registered (older systems, some compatibility layers) the older
// IAccessible of the window under the point, which has no text ranges.
namespace platform {
namespace {

// A value whose widened length reaches this limit is only flagged valueTooLong. For example, a
// 300-unit field value sets the flag and leaves value empty.
constexpr int kValueReadLimit = 256;

// Owns one COM reference and releases it on destruction or reset. Copying is deleted so that each
// reference is released only once.
template<typename T> class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // Releases any held interface before handing out the slot, so passing the same ComPtr to a
    // second out-parameter call does not leak the first reference.
    T** out()
    {
        reset();
        return &m_ptr;
    }
    void reset()
    {
        if (m_ptr)
            m_ptr->Release();
        m_ptr = nullptr;
    }

private:
    T* m_ptr = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&m_value); }
    ~Variant() { VariantClear(&m_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    // Clears the old contents before the slot is reused as an out-parameter, so an earlier BSTR or
    // array is freed.
    VARIANT* out()
    {
        VariantClear(&m_value);
        return &m_value;
    }
    const VARIANT& get() const { return m_value; }

    // Each conversion accepts only its own stored type. Any other type, including VT_EMPTY left by
    // a failed call, gives 0, false or an empty string.
    int toInt() const { return m_value.vt == VT_I4 ? m_value.lVal : 0; }
    bool toBool() const { return m_value.vt == VT_BOOL && m_value.boolVal != VARIANT_FALSE; }
    std::string toString() const
    {
        return m_value.vt == VT_BSTR && m_value.bstrVal
            ? win::narrow(m_value.bstrVal, static_cast<int>(SysStringLen(m_value.bstrVal)))
            : std::string();
    }

private:
    VARIANT m_value;
};

// Takes ownership of `text`. It is converted using its stored length rather than a terminator, and
// it is then freed in every case.
std::string takeBstr(BSTR text)
{
    std::string utf8 = text ? win::narrow(text, static_cast<int>(SysStringLen(text))) : std::string();
    SysFreeString(text);
    return utf8;
}

// Rectangles as UI Automation gives them: left, top, width, height doubles.
std::vector<Rect> rectsOf(SAFEARRAY* array)
{
    // If the bound calls fail, low 0 and high -1 leave the loop below with nothing to do.
    std::vector<Rect> rects;
    if (!array)
        return rects;
    double* values = nullptr;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&values)))) {
        // Takes whole groups of four doubles and drops a partial tail. With 8 values (low 0, high
        // 7), i runs 0 and 4 and gives two rects; with 6 values (high 5) only i 0 passes 3 <= 5,
        // giving one. Doubles are truncated by the cast.
        for (LONG i = 0; i + 3 <= high - low; i += 4)
            rects.push_back(Rect {static_cast<int>(values[i]), static_cast<int>(values[i + 1]),
                                  static_cast<int>(values[i + 2]), static_cast<int>(values[i + 3])});
        SafeArrayUnaccessData(array);
    }
    return rects;
}

// Any control type id not listed, including 0 from a missing property, becomes Other.
AccessibleKind kindOfControlType(int type)
{
    switch (type) {
    case win::uia::Button:
        return AccessibleKind::Button;
    case win::uia::Edit:
        return AccessibleKind::Edit;
    case win::uia::ToolBar:
        return AccessibleKind::ToolBar;
    case win::uia::ScrollBar:
        return AccessibleKind::ScrollBar;
    case win::uia::TitleBar:
        return AccessibleKind::TitleBar;
    case win::uia::MenuBar:
        return AccessibleKind::MenuBar;
    case win::uia::Menu:
        return AccessibleKind::Menu;
    case win::uia::TabItem:
        return AccessibleKind::TabItem;
    case win::uia::Document:
        return AccessibleKind::Document;
    default:
        return AccessibleKind::Other;
    }
}

// Gives the same kinds from MSAA roles as kindOfControlType gives from control types, so callers
// need not know which API answered.
AccessibleKind kindOfRole(long role)
{
    switch (role) {
    case ROLE_SYSTEM_PUSHBUTTON:
        return AccessibleKind::Button;
    case ROLE_SYSTEM_TEXT:
        return AccessibleKind::Edit;
    case ROLE_SYSTEM_TOOLBAR:
        return AccessibleKind::ToolBar;
    case ROLE_SYSTEM_SCROLLBAR:
        return AccessibleKind::ScrollBar;
    case ROLE_SYSTEM_TITLEBAR:
        return AccessibleKind::TitleBar;
    case ROLE_SYSTEM_MENUBAR:
        return AccessibleKind::MenuBar;
    case ROLE_SYSTEM_MENUPOPUP:
        return AccessibleKind::Menu;
    case ROLE_SYSTEM_PAGETAB:
        return AccessibleKind::TabItem;
    case ROLE_SYSTEM_DOCUMENT:
        return AccessibleKind::Document;
    default:
        return AccessibleKind::Other;
    }
}

// These roles only group other elements. elementFromIAccessible counts every other role as
// content, in place of UI Automation's IsContentElement.
bool isContainerRole(long role)
{
    return role == ROLE_SYSTEM_CLIENT || role == ROLE_SYSTEM_WINDOW || role == ROLE_SYSTEM_PANE
        || role == ROLE_SYSTEM_GROUPING;
}

// An empty value leaves both fields alone, so a field's contents are copied only when they fall
// under kValueReadLimit.
void setValue(const std::string& value, AccessibleElement& out)
{
    if (value.empty())
        return;
    if (win::widen(value).size() >= static_cast<std::size_t>(kValueReadLimit))
        out.valueTooLong = true;
    else
        out.value = value;
}

// The word of a text pattern at the point, with its boxes.
bool wordAtPoint(win::uia::IUIAutomationElement* element, Point p, std::string& text, std::vector<Rect>& rects)
{
    // The pattern arrives as IUnknown and is queried for the text-pattern interface. A null
    // pointer after a successful call also means there is no pattern.
    ComPtr<IUnknown> pattern;
    ComPtr<win::uia::IUIAutomationTextPattern> textPattern;
    if (FAILED(element->GetCurrentPattern(win::uia::kTextPatternId, pattern.out())) || !pattern
        || FAILED(pattern->QueryInterface(win::uia::kIidTextPattern, reinterpret_cast<void**>(textPattern.out())))
        || !textPattern)
        return false;
    ComPtr<win::uia::IUIAutomationTextRange> range;
    if (FAILED(textPattern->RangeFromPoint(POINT {p.x, p.y}, range.out())) || !range
        || FAILED(range->ExpandToEnclosingUnit(win::uia::kTextUnitWord)))
        return false;
    BSTR word = nullptr;
    // A length of -1 asks for the whole range, with no cap.
    if (FAILED(range->GetText(-1, &word)))
        return false;
    text = takeBstr(word);
    SAFEARRAY* boxes = nullptr;
    // The boxes are optional: when GetBoundingRectangles fails, the word still counts as read and
    // `rects` keeps what it held.
    if (SUCCEEDED(range->GetBoundingRectangles(&boxes))) {
        rects = rectsOf(boxes);
        SafeArrayDestroy(boxes);
    }
    return true;
}

// Holds the COM objects that belong to the worker thread. Its methods are entered only from
// ComWorker jobs, one at a time, so its fields need no lock.
class Reader {
public:
    // On the worker thread only.
    win::uia::IUIAutomation* automation()
    {
        // Creation is tried only once. After a failure, every later call goes straight to the
        // IAccessible path.
        if (!m_triedAutomation) {
            m_triedAutomation = true;
            CoCreateInstance(win::uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                             win::uia::kIidIUIAutomation, reinterpret_cast<void**>(m_automation.out()));
        }
        return m_automation.get();
    }

    AccessibleElement elementAt(Point p)
    {
        if (win::uia::IUIAutomation* uia = automation())
            return elementFromAutomation(uia, p);
        return elementFromIAccessible(p);
    }

    AccessibleWord documentWord(WindowId window, Point p)
    {
        AccessibleWord out;
        win::uia::IUIAutomation* uia = automation();
        // The search starts from the top-level ancestor, so a document anywhere in that window is
        // found, not only one below the given child.
        HWND top = GetAncestor(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), GA_ROOT);
        ComPtr<win::uia::IUIAutomationElement> root;
        if (!uia || !top || FAILED(uia->ElementFromHandle(top, root.out())) || !root)
            return out;
        VARIANT type;
        VariantInit(&type);
        type.vt = VT_I4;
        type.lVal = win::uia::Document;
        ComPtr<win::uia::IUIAutomationCondition> isDocument;
        ComPtr<win::uia::IUIAutomationElement> document;
        // FindFirst walks the whole subtree and stops at the first Document element it meets.
        if (FAILED(uia->CreatePropertyCondition(win::uia::ControlType, type, isDocument.out())) || !isDocument
            || FAILED(root->FindFirst(win::uia::kTreeScopeDescendants, isDocument.get(), document.out()))
            || !document)
            return out;
        // The word's boxes are read but not returned: only found and text reach the caller.
        std::vector<Rect> rects;
        out.found = wordAtPoint(document.get(), p, out.text, rects);
        return out;
    }

private:
    static AccessibleElement elementFromAutomation(win::uia::IUIAutomation* uia, Point p)
    {
        AccessibleElement out;
        ComPtr<win::uia::IUIAutomationElement> element;
        if (FAILED(uia->ElementFromPoint(POINT {p.x, p.y}, element.out())) || !element)
            return out;
        // A status of 0 marks that an element was found. Each property below is best effort and
        // keeps its default when the call fails.
        out.status = 0;
        Variant v;
        // Every call overwrites the single Variant `v`, so a reference it returns, such as `box`,
        // stays valid only until the next property call. rectsOf copies the rectangle out before
        // that happens.
        auto property = [&](int id) -> const Variant& {
            element->GetCurrentPropertyValue(id, v.out());
            return v;
        };
        out.offscreen = property(win::uia::IsOffscreen).toBool();
        out.invisible = false; // UI Automation only knows off screen
        const VARIANT& box = property(win::uia::BoundingRectangle).get();
        // A bounding rectangle arrives as a SAFEARRAY of doubles. Any other type leaves bounds at
        // its default.
        if (box.vt == (VT_R8 | VT_ARRAY)) {
            const std::vector<Rect> rects = rectsOf(box.parray);
            if (!rects.empty())
                out.bounds = rects.front();
        }
        out.nativeRole = property(win::uia::ControlType).toInt();
        out.kind = kindOfControlType(out.nativeRole);
        out.contentElement = property(win::uia::IsContentElement).toBool();
        out.controlElement = property(win::uia::IsControlElement).toBool();
        out.hasText = property(win::uia::IsTextPatternAvailable).toBool();
        // A word is read only from a text-bearing element whose kind is Other or Document. A
        // button or edit box that offers a text pattern therefore reports no word.
        const bool control = out.kind != AccessibleKind::Other && out.kind != AccessibleKind::Document;
        if (out.hasText && !control)
            out.wordRead = wordAtPoint(element.get(), p, out.wordText, out.wordRects);
        setValue(property(win::uia::ValueValue).toString(), out);
        out.name = property(win::uia::Name).toString();
        return out;
    }

    static AccessibleElement elementFromIAccessible(Point p)
    {
        AccessibleElement out;
        ComPtr<IAccessible> accessible;
        VARIANT child;
        VariantInit(&child);
        // `child` receives the child id, which every later IAccessible call needs together with
        // `accessible`.
        if (FAILED(AccessibleObjectFromPoint(POINT {p.x, p.y}, accessible.out(), &child)) || !accessible) {
            out.status = kA11yNoElement;
            return out;
        }
        out.status = 0;
        Variant v;
        if (SUCCEEDED(accessible->get_accRole(child, v.out())))
            out.nativeRole = v.toInt();
        out.kind = kindOfRole(out.nativeRole);
        // MSAA has no content or control flags, so non-container roles count as content and every
        // element counts as a control.
        out.contentElement = !isContainerRole(out.nativeRole);
        out.controlElement = true;
        if (SUCCEEDED(accessible->get_accState(child, v.out()))) {
            // Either state bit makes the element offscreen, so invisible implies offscreen. Both
            // flags keep their defaults when get_accState fails.
            out.invisible = (v.toInt() & STATE_SYSTEM_INVISIBLE) != 0;
            out.offscreen = out.invisible || (v.toInt() & STATE_SYSTEM_OFFSCREEN) != 0;
        }
        long left = 0, top = 0, width = 0, height = 0;
        if (SUCCEEDED(accessible->accLocation(&left, &top, &width, &height, child)))
            out.bounds = Rect {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                               static_cast<int>(height)};
        BSTR text = nullptr;
        if (SUCCEEDED(accessible->get_accValue(child, &text)))
            setValue(takeBstr(text), out);
        text = nullptr;
        if (SUCCEEDED(accessible->get_accName(child, &text)))
            out.name = takeBstr(text);
        VariantClear(&child);
        return out;
    }

    bool m_triedAutomation = false;
    ComPtr<win::uia::IUIAutomation> m_automation;
};

// The true argument makes the worker a single-threaded apartment. Its one Reader is used only by
// jobs running on that worker.
struct Accessibility {
    win::ComWorker worker {true};
    Reader reader; // used on the worker only
};

Accessibility& accessibility()
{
    // Never destroyed: a worker stuck in another program's call may still use it.
    static Accessibility* instance = new Accessibility;
    return *instance;
}

} // namespace

AccessibleElement accessibleAt(Point p, int timeoutMs)
{
    Accessibility& a11y = accessibility();
    // comReady blocks until the worker thread has tried to initialise COM, then reports whether
    // that worked.
    if (!a11y.worker.comReady()) {
        AccessibleElement none;
        none.status = kA11yUnavailable;
        return none;
    }
    // The job writes through its own copy of the shared_ptr, so a job that ends after the timeout
    // still writes into memory it owns. The Reader pointer stays valid because the instance is
    // never freed.
    auto result = std::make_shared<AccessibleElement>();
    Reader* reader = &a11y.reader;
    // A timed-out job stays queued or running, so later calls wait behind it until it ends.
    if (!a11y.worker.run([result, reader, p] { *result = reader->elementAt(p); }, timeoutMs)) {
        AccessibleElement timedOut;
        timedOut.status = kA11yTimedOut;
        return timedOut;
    }
    return *result;
}

AccessibleWord documentWordAt(WindowId window, Point p, int timeoutMs)
{
    Accessibility& a11y = accessibility();
    // Both failures return a default AccessibleWord, just like a word that was not found.
    if (!a11y.worker.comReady())
        return {};
    auto result = std::make_shared<AccessibleWord>();
    Reader* reader = &a11y.reader;
    if (!a11y.worker.run([result, reader, window, p] { *result = reader->documentWord(window, p); }, timeoutMs))
        return {};
    return *result;
}

} // namespace platform
