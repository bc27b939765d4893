/*
 * Declares enough of the UI Automation client API to go from a screen point or a window to an
 * element, search its descendants by property, read property values and take the text under a
 * point. Elements come from IUIAutomation. Conditions from its CreatePropertyCondition feed an
 * element's FindFirst. GetCurrentPattern with kTextPatternId yields the pattern whose
 * RangeFromPoint gives a range that can be grown to a word and read. Every interface pointer
 * handed out follows COM rules: the receiver owns one reference and releases it.
 */
#pragma once
// The few UI Automation client interfaces the accessibility read calls,
// which mingw-w64 does not declare. Declared in vtable order after the
// published interface definitions; slots that are never called are only
// placeholders that keep the order.
#include <windows.h>

#include <oleauto.h>
#include <unknwn.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace platform::win::uia {

// {ff48dba4-60ef-4201-aa87-54103eef594e}
constexpr CLSID kClsidCUIAutomation
    = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
constexpr IID kIidIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {32eba289-3583-42c9-9c59-3b6d9a1e9b6a}
constexpr IID kIidTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// Passed as FindFirst's scope, so the search covers every level below the element, not only its
// children.
constexpr int kTreeScopeDescendants = 4;
// Unit for ExpandToEnclosingUnit, which grows a range to the whole word around it.
constexpr int kTextUnitWord = 2;
// Pattern id for GetCurrentPattern; the matching interface id is kIidTextPattern.
constexpr int kTextPatternId = 10014;

// Ids for GetCurrentPropertyValue and CreatePropertyCondition. The ControlType property reads back
// as a ControlTypeId.
enum PropertyId : int {
    BoundingRectangle = 30001,
    ControlType = 30003,
    Name = 30005,
    IsControlElement = 30016,
    IsContentElement = 30017,
    IsOffscreen = 30022,
    IsTextPatternAvailable = 30040,
    ValueValue = 30045,
};

enum ControlTypeId : int {
    Button = 50000,
    Edit = 50004,
    Menu = 50009,
    MenuBar = 50010,
    ScrollBar = 50014,
    TabItem = 50019,
    ToolBar = 50021,
    Document = 50030,
    TitleBar = 50037,
};

// It is only passed back into FindFirst and never called through, so it needs no slots beyond
// IUnknown's.
struct IUIAutomationCondition : IUnknown { };

// Slots follow IUnknown's three in declaration order. Only this prefix of the table is declared,
// so no method after GetCurrentPattern can be called through this type.
struct IUIAutomationElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** runtimeId) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUIAutomationCondition* condition,
                                                IUIAutomationElement** found)
        = 0;
    // Slots that are not called have loosened parameter types such as IUnknown pointers; only
    // their position in the table matters.
    virtual HRESULT STDMETHODCALLTYPE FindAll(int, IUIAutomationCondition*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUIAutomationCondition*, IUnknown*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUIAutomationCondition*, IUnknown*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int propertyId, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int patternId, IUnknown** pattern) = 0;
};

// The number in each placeholder's name is its vtable slot, counting IUnknown's three. So
// ElementFromPoint sits in slot 7 and CreatePropertyCondition in slot 23.
struct IUIAutomation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement*, IUIAutomationElement*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
    // GetFocusedElement, the three *BuildCache look-ups, CreateTreeWalker,
    // the three view walkers, the three view conditions,
    // CreateCacheRequest, CreateTrueCondition, CreateFalseCondition.
    virtual HRESULT STDMETHODCALLTYPE unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused10() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused11() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused12() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused13() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused14() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused15() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused16() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused17() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused18() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused19() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused20() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused21() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused22() = 0;
    // Takes the VARIANT by value, so the caller keeps ownership of what it holds and clears it
    // afterwards.
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int propertyId, VARIANT value,
                                                              IUIAutomationCondition** condition)
        = 0;
};

struct IUIAutomationTextRange : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange**) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int, IUIAutomationTextRange*, int, int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int textUnit) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAttribute(int, VARIANT, BOOL, IUIAutomationTextRange**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindText(BSTR, BOOL, BOOL, IUIAutomationTextRange**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUIAutomationElement**) = 0;
    // The BSTR returned here belongs to the caller, who frees it with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
};

// Only the first slot is declared, so RangeFromPoint is the one text pattern call this type
// allows.
struct IUIAutomationTextPattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT point, IUIAutomationTextRange** range) = 0;
};

} // namespace platform::win::uia

#pragma GCC diagnostic pop
