/*
 * Describes dialogs as plain data, so a dialog can be declared without creating a window. Each
 * builder in dlg returns one control record by value, ready to be placed in a template's controls
 * vector in the order the controls should be created. Kinds take their numbers from the UI
 * interface's constants, so they can be handed over as plain ints.
 */
#pragma once
// Dialog templates declared in code: the dialog's id, caption and size, and its controls with their
// ids, kinds, captions, styles and rectangles in dialog units.

#include "ui/model/IUiBackend.h"

#include <cstdint>
#include <string>
#include <vector>

enum class EControlKind : int {
    Static = pelorin_ui::kKindStatic,
    GroupBox = pelorin_ui::kKindGroupBox,
    Edit = pelorin_ui::kKindEdit,
    CheckBox = pelorin_ui::kKindCheckBox,
    Radio = pelorin_ui::kKindRadio,
    PushButton = pelorin_ui::kKindPushButton,
    ComboList = pelorin_ui::kKindComboList,
    ComboEdit = pelorin_ui::kKindComboEdit,
    ListView = pelorin_ui::kKindListView,
    Tab = pelorin_ui::kKindTab,
};

// Id of a static or group box nobody addresses.
constexpr int kStaticId = -1;

// The builders below fill this aggregate by position, so a field added, moved or reordered here
// changes what their braced returns assign.
struct SControlTemplate {
    int id = kStaticId;
    EControlKind kind = EControlKind::Static;
    std::string caption;
    std::uint32_t style = 0; // pelorin_ui::EControlStyleAbi bits
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = true;
};

struct SDialogTemplate {
    int id = 0;
    std::string caption;
    int width = 280;
    int height = 180;
    std::vector<SControlTemplate> controls;
};

// Builders for the templates declared in code (rectangles in dialog units).
namespace dlg {

inline SControlTemplate Label(int id, std::string text, int x, int y, int w, int h = 8, std::uint32_t style = 0)
{
    return {id, EControlKind::Static, std::move(text), style, x, y, w, h, true};
}
inline SControlTemplate Group(int id, std::string text, int x, int y, int w, int h)
{
    return {id, EControlKind::GroupBox, std::move(text), 0, x, y, w, h, true};
}
inline SControlTemplate Edit(int id, int x, int y, int w, std::uint32_t style = 0, int h = 12)
{
    return {id, EControlKind::Edit, {}, style, x, y, w, h, true};
}
// An Edit limited to digits that keeps the default height: Number(5, 10, 20, 40) gives a 40 by 12
// box at (10, 20).
inline SControlTemplate Number(int id, int x, int y, int w)
{
    return Edit(id, x, y, w, pelorin_ui::kStyleDigits);
}
inline SControlTemplate Check(int id, std::string text, int x, int y, int w, int h = 10)
{
    return {id, EControlKind::CheckBox, std::move(text), 0, x, y, w, h, true};
}
inline SControlTemplate Button(int id, std::string text, int x, int y, int w, int h = 14, std::uint32_t style = 0)
{
    return {id, EControlKind::PushButton, std::move(text), style, x, y, w, h, true};
}
// The fixed 12 units are the closed box; the opened list is not part of this rectangle.
inline SControlTemplate List(int id, int x, int y, int w, std::uint32_t style = 0)
{
    return {id, EControlKind::ComboList, {}, style, x, y, w, 12, true};
}
inline SControlTemplate Combo(int id, int x, int y, int w, std::uint32_t style = 0)
{
    return {id, EControlKind::ComboEdit, {}, style, x, y, w, 12, true};
}
inline SControlTemplate Report(int id, int x, int y, int w, int h)
{
    return {id, EControlKind::ListView, {}, 0, x, y, w, h, true};
}
inline SControlTemplate Tabs(int id, int x, int y, int w, int h)
{
    return {id, EControlKind::Tab, {}, 0, x, y, w, h, true};
}
// Takes its argument by value, so it can wrap another builder, as in Hidden(Edit(7, 0, 0, 50)),
// and leaves a named template passed to it unchanged.
inline SControlTemplate Hidden(SControlTemplate t)
{
    t.visible = false;
    return t;
}

} // namespace dlg
