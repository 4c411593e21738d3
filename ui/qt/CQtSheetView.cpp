/*
 * Shows a sheet model as a modal Qt dialog and keeps the two in step. Widget signals become User
 * calls on the model, and Refresh then copies the model's state back to the widgets, so the model
 * decides what is shown. The constructor builds the pages, Run starts any script and enters the
 * modal loop, and CloseIfDone ends it once the model has closed. The script's actions at the end
 * work through the same widgets and handlers. m_refreshing keeps Refresh from being entered again
 * while it writes.
 */
#include "ui/qt/CQtSheetView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <functional>
#include <string>

using namespace pelorin_ui;

namespace {

// Dialog units to pixels for the 8-point sheet font.
int X(int du) { return du * 7 / 4; }
// Both axes use the same factor, and multiplying before dividing keeps the fraction until the end:
// 14 units give 98 / 4 = 24 pixels, and the default 280 by 180 dialog gives 490 by 315.
int Y(int du) { return du * 7 / 4; }

QString Q(const char* text) { return QString::fromUtf8(text ? text : ""); }

// A combo box that tells the model before its list opens (the model may fill it then).
class CDropDownCombo : public QComboBox {
public:
    CDropDownCombo(QWidget* parent, std::function<void()> onDropDown) : QComboBox(parent), m_onDropDown(std::move(onDropDown)) {}
    void showPopup() override
    {
        // The callback may replace the items, so it must finish before the base class measures and
        // opens the list.
        if (m_onDropDown) m_onDropDown();
        QComboBox::showPopup();
    }

private:
    std::function<void()> m_onDropDown;
};

// A report list that tells the model about F2 (edit the selected row).
class CKeyList : public QTreeWidget {
public:
    CKeyList(QWidget* parent, std::function<void(const char*)> onKey) : QTreeWidget(parent), m_onKey(std::move(onKey)) {}
    // Lets the callback be set after construction, since it needs to capture the list itself.
    void SetOnKey(std::function<void(const char*)> onKey) { m_onKey = std::move(onKey); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier && m_onKey) {
            m_onKey("F2");
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

private:
    std::function<void(const char*)> m_onKey;
};

// Line ends as a plain-text widget holds them (LF), so a CR LF text compares equal to what it shows.
QString PlainLines(QString text)
{
    // The pairs go first; replacing lone CRs first would turn one CR LF into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

// The model and script are borrowed and must outlive the view; script may be null. Widgets belong
// to their Qt parents and are deleted with the dialog.
CQtSheetView::CQtSheetView(ISheetModel& model, IScriptRunner* script) : QDialog(nullptr), m_model(model), m_script(script)
{
    setWindowTitle(Q(m_model.Title()));
    setFont(QFont("DejaVu Sans", 8));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_pages.resize(static_cast<std::size_t>(m_model.PageCount()));
    if (m_model.IsSingleDialog()) {
        int width = 0;
        int height = 0;
        m_model.PageSize(0, &width, &height);
        auto* page = new QWidget(this);
        // Controls are placed at fixed coordinates, so the page needs a fixed size for the outer
        // layout to wrap around.
        page->setFixedSize(X(width), Y(height));
        layout->addWidget(page);
        // A single dialog must therefore report at least one page.
        m_pages[0].widget = page;
    } else {
        m_tabs = new QTabWidget(this);
        for (int p = 0; p < m_model.PageCount(); ++p) {
            int width = 0;
            int height = 0;
            m_model.PageSize(p, &width, &height);
            auto* page = new QWidget();
            page->setFixedSize(X(width), Y(height));
            m_tabs->addTab(page, Q(m_model.PageCaption(p)));
            m_pages[static_cast<std::size_t>(p)].widget = page;
        }
        layout->addWidget(m_tabs);
        // Connected after the tabs are added, because the first tab added becomes current and
        // would otherwise reach the model as a page choice by the user.
        connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) { OnTabChanged(tab); });
        // Only the tabbed form gets this button row; a single dialog has its OK and Cancel among
        // its own controls.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOk(); });
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    }
    Refresh();
}

CQtSheetView::~CQtSheetView() = default;

void CQtSheetView::Run()
{
    // Both the watchdog and the first step are timers, so neither runs until an event loop does.
    // The watchdog also fires inside a nested loop, such as one opened by a step that is still
    // running.
    if (m_script) {
        QTimer* watchdog = new QTimer(this);
        watchdog->setSingleShot(true);
        connect(watchdog, &QTimer::timeout, this, [this] {
            m_script->Abort(("the watchdog stopped the script after " + std::to_string(m_script->WatchdogMs()) + " ms").c_str());
            OnCancel();
        });
        watchdog->start(m_script->WatchdogMs());
        ScheduleStep();
    }
    // A model that is already closed must not enter the loop.
    if (m_model.IsOpen()) exec();
}

// Runs one script step per turn of the event loop, so painting and other events get their turn
// between steps. Using this as the timer's context drops a pending step if the view is destroyed.
void CQtSheetView::ScheduleStep()
{
    QTimer::singleShot(0, this, [this] {
        // The model may have closed since this step was scheduled, for instance through the
        // watchdog; the script is then not called again.
        if (!m_model.IsOpen()) {
            CloseIfDone();
            return;
        }
        const int more = m_script->Step(&m_model, this);
        Refresh();
        if (!m_model.IsOpen()) {
            CloseIfDone();
            return;
        }
        if (more) {
            // The next step is queued only after the current one has returned, so steps do not
            // overlap even when one opens a nested loop.
            ScheduleStep();
        } else {
            // Without this cancel an unfinished script would leave the dialog waiting for a user.
            m_script->Abort("the script ended with the sheet open");
            OnCancel();
        }
    });
}

// Returns null for a page or index out of range, a page not yet built, or a control that got no
// widget. As qobject_cast passes null through, callers can cast first and test once.
QWidget* CQtSheetView::Control(int page, int index) const
{
    if (page < 0 || page >= static_cast<int>(m_pages.size())) return nullptr;
    const SPage& p = m_pages[static_cast<std::size_t>(page)];
    if (index < 0 || index >= static_cast<int>(p.controls.size())) return nullptr;
    return p.controls[static_cast<std::size_t>(index)];
}

void CQtSheetView::BuildPage(int page)
{
    SPage& p = m_pages[static_cast<std::size_t>(page)];
    const int count = m_model.ControlCount(page);
    // An empty page is not marked as built, so each Refresh looks again and the model may supply
    // its controls later. Once built, a page keeps its widgets.
    if (p.built || count == 0) return;
    // Slots follow the model's indexes; a skipped control leaves a null there so that later ones
    // do not shift.
    p.controls.assign(static_cast<std::size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        SControlInfoAbi info{};
        if (!m_model.ControlInfo(page, i, &info)) continue;
        QWidget* widget = MakeControl(page, i, info, p.widget);
        if (!widget) continue;
        widget->setGeometry(X(info.x), Y(info.y), X(info.width), Y(info.height));
        // A tab control's rectangle holds its pages; the bar takes only the top of it.
        if (auto* bar = qobject_cast<QTabBar*>(widget)) bar->resize(X(info.width), bar->sizeHint().height());
        widget->setObjectName(QString::number(info.id));
        p.controls[static_cast<std::size_t>(i)] = widget;
    }
    // Group frames lie behind what they hold.
    for (int i = 0; i < count; ++i) {
        SControlInfoAbi info{};
        if (m_model.ControlInfo(page, i, &info) && info.kind == kKindGroupBox && p.controls[static_cast<std::size_t>(i)]) {
            // Siblings stack in order of creation, so a frame declared after its contents would
            // cover them and take their clicks. Lowering waits until all of them exist.
            p.controls[static_cast<std::size_t>(i)]->lower();
        }
    }
    p.built = true;
}

// Creates the widget and connects its signals to the model. The handlers keep the page and index
// by value, which stay valid because slots are not moved. An unknown kind gives null.
QWidget* CQtSheetView::MakeControl(int page, int index, const SControlInfoAbi& info, QWidget* parent)
{
    const QString caption = Q(info.caption);
    switch (info.kind) {
    case kKindStatic: {
        auto* label = new QLabel(caption, parent);
        label->setWordWrap(true);
        if (info.style & kStyleCentred) label->setAlignment(Qt::AlignCenter);
        return label;
    }
    case kKindGroupBox:
        return new QGroupBox(caption, parent);
    case kKindEdit: {
        if (info.style & kStyleMultiLine) {
            auto* edit = new QPlainTextEdit(parent);
            edit->setReadOnly(info.style & kStyleReadOnly);
            connect(edit, &QPlainTextEdit::textChanged, this, [this, page, index, edit] {
                // textChanged also fires for text set by code, so changes made while Refresh
                // writes must not go back to the model as typing. SetText relies on the same
                // signal to report a script's text.
                if (m_refreshing) return;
                m_model.UserSetText(page, index, edit->toPlainText().toUtf8().constData());
                Refresh();
            });
            return edit;
        }
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(info.style & kStyleReadOnly);
        if (info.style & kStylePassword) edit->setEchoMode(QLineEdit::Password);
        // Digits wins if both styles are set. Both patterns accept an empty text, and the second
        // also a lone "-", so the model can receive either while the user is typing.
        if (info.style & kStyleDigits) {
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        } else if (info.style & kStyleMinus) {
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), edit));
        }
        // textEdited is not emitted by setText, so Refresh can write the text without calling this
        // handler.
        connect(edit, &QLineEdit::textEdited, this, [this, page, index](const QString& text) {
            m_model.UserSetText(page, index, text.toUtf8().constData());
            Refresh();
        });
        return edit;
    }
    case kKindCheckBox:
    case kKindRadio:
    case kKindPushButton: {
        QAbstractButton* button = info.kind == kKindCheckBox ? static_cast<QAbstractButton*>(new QCheckBox(caption, parent))
                                  : info.kind == kKindRadio  ? static_cast<QAbstractButton*>(new QRadioButton(caption, parent))
                                                             : static_cast<QAbstractButton*>(new QPushButton(caption, parent));
        const int id = info.id;
        connect(button, &QAbstractButton::clicked, this, [this, page, index, id] {
            // Ids decide only in a single dialog. On a tabbed sheet a button with the same id is
            // an ordinary click, which may still close the sheet, hence the CloseIfDone below.
            if (m_model.IsSingleDialog() && id == kIdOk) {
                OnOk();
                return;
            }
            if (m_model.IsSingleDialog() && id == kIdCancel) {
                OnCancel();
                return;
            }
            m_model.UserClick(page, index);
            Refresh();
            CloseIfDone();
        });
        return button;
    }
    case kKindComboList:
    case kKindComboEdit: {
        auto* combo = new CDropDownCombo(parent, [this, page, index] {
            m_model.UserDropDown(page, index);
            Refresh();
        });
        combo->setEditable(info.kind == kKindComboEdit);
        // Otherwise Return would add the typed text to the list, and the items would no longer
        // match the model's.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // activated reports a user's choice, even of the item already current, and stays silent
        // when Refresh sets the index.
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, page, index](int item) {
            m_model.UserChoose(page, index, item);
            Refresh();
        });
        if (combo->lineEdit()) {
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, page, index](const QString& text) {
                m_model.UserSetText(page, index, text.toUtf8().constData());
                Refresh();
            });
        }
        return combo;
    }
    case kKindListView: {
        auto* list = new CKeyList(parent, nullptr);
        list->SetOnKey([this, page, index, list](const char* key) {
            // The row the user sees is the one F2 edits (the arrow keys move it without a click).
            SControlStateAbi state{};
            const int row = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
            // The model hears of the row only if its own selection differs, and before the key, so
            // the key acts on the right row.
            if (row >= 0 && m_model.ControlState(page, index, &state) && state.selection != row) {
                m_model.UserChoose(page, index, row);
            }
            m_model.UserKey(page, index, key);
            Refresh();
        });
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        connect(list, &QTreeWidget::itemClicked, this, [this, page, index, list](QTreeWidgetItem* item, int) {
            // The row number is taken before Refresh, which clears the list and deletes the item.
            m_model.UserChoose(page, index, list->indexOfTopLevelItem(item));
            Refresh();
        });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this, page, index, list](QTreeWidgetItem* item, int) {
            m_model.UserDoubleClickRow(page, index, list->indexOfTopLevelItem(item));
            Refresh();
        });
        return list;
    }
    case kKindTab: {
        auto* bar = new QTabBar(parent);
        bar->setDrawBase(true);
        connect(bar, &QTabBar::tabBarClicked, this, [this, page, index](int tab) {
            // A press on the bar beside the tabs arrives as -1. The signal reports presses only,
            // so Refresh can move the current tab without coming back here.
            if (tab < 0) return;
            m_model.UserChoose(page, index, tab);
            Refresh();
        });
        return bar;
    }
    default:
        return nullptr;
    }
}

void CQtSheetView::Refresh()
{
    if (m_refreshing) return;
    m_refreshing = true;
    // Pages that are not showing are updated too, so a script can read them. Building comes first,
    // so new controls are filled in the same pass.
    for (int p = 0; p < static_cast<int>(m_pages.size()); ++p) {
        BuildPage(p);
        for (int i = 0; i < static_cast<int>(m_pages[static_cast<std::size_t>(p)].controls.size()); ++i) RefreshControl(p, i);
    }
    if (m_tabs && m_model.ActivePage() >= 0 && m_tabs->currentIndex() != m_model.ActivePage()) {
        // Blocks only the tab widget's own signal, so this is not taken for a user's choice; the
        // bar inside it still switches the visible page. If the model refused a page, this puts
        // the old tab back.
        QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(m_model.ActivePage());
    }
    m_refreshing = false;
}

void CQtSheetView::RefreshControl(int page, int index)
{
    QWidget* widget = Control(page, index);
    if (!widget) return;
    SControlInfoAbi info{};
    SControlStateAbi state{};
    if (!m_model.ControlInfo(page, index, &info) || !m_model.ControlState(page, index, &state)) return;
    // The writes below would otherwise emit change signals that look like user input. The block
    // ends when the function returns.
    QSignalBlocker block(widget);
    widget->setEnabled(state.enabled != 0);
    // Also shows controls built after the dialog appeared, since Qt leaves such late children
    // hidden.
    widget->setVisible(state.visible != 0);
    const QString text = Q(state.text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Setting equal text would still move the cursor to the end, which would disturb typing
        // because each keystroke causes a Refresh.
        if (edit->text() != text) edit->setText(text);
        if (state.focus && page == m_model.ActivePage()) {
            edit->setFocus();
            // Qt wants a start and a length: 2 to 5 becomes start 2, length 3. A negative start
            // leaves the selection as it is.
            if (state.textSelStart >= 0) edit->setSelection(state.textSelStart, state.textSelEnd - state.textSelStart);
        }
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        // Without the conversion "a\r\nb" would never equal the widget's "a\nb", and each Refresh
        // would reset the text and cursor.
        if (plain->toPlainText() != PlainLines(text)) plain->setPlainText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->isCheckable() || info.kind == kKindCheckBox || info.kind == kKindRadio) {
            button->setCheckable(true);
            button->setChecked(state.check != 0);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Items are rebuilt only on a difference in count or text, so an unchanged list is left in
        // place.
        bool same = combo->count() == state.itemCount;
        for (int i = 0; same && i < state.itemCount; ++i) same = combo->itemText(i) == Q(m_model.ControlItem(page, index, i));
        if (!same) {
            combo->clear();
            for (int i = 0; i < state.itemCount; ++i) combo->addItem(Q(m_model.ControlItem(page, index, i)));
        }
        // The index goes before the text, because on an editable combo changing it overwrites the
        // line edit; typed text that matches no item would be lost the other way round.
        if (combo->currentIndex() != state.selection) combo->setCurrentIndex(state.selection);
        if (combo->isEditable() && combo->lineEdit() && combo->lineEdit()->text() != text) combo->lineEdit()->setText(text);
        if (state.focus && page == m_model.ActivePage()) {
            combo->setFocus();
            if (combo->lineEdit() && state.textSelStart >= 0) combo->lineEdit()->selectAll();
        }
    } else if (auto* list = qobject_cast<QTreeWidget*>(widget)) {
        QStringList headers;
        for (int c = 0; c < state.columnCount; ++c) headers << Q(m_model.ListHeader(page, index, c));
        if (list->columnCount() != state.columnCount || list->headerItem()->text(0) != (headers.isEmpty() ? QString() : headers[0])) {
            list->setColumnCount(state.columnCount);
            list->setHeaderLabels(headers);
        }
        // Rows are rebuilt on each Refresh, so no item pointer may be kept across one.
        list->clear();
        for (int r = 0; r < state.itemCount; ++r) {
            auto* item = new QTreeWidgetItem(list);
            for (int c = 0; c < state.columnCount; ++c) item->setText(c, Q(m_model.ListCell(page, index, r, c)));
        }
        // The last column is left out because the header stretches it over the remaining width: of
        // three columns, 0 and 1 are fitted.
        for (int c = 0; c + 1 < state.columnCount; ++c) list->resizeColumnToContents(c);
        if (state.selection >= 0 && state.selection < state.itemCount) list->setCurrentItem(list->topLevelItem(state.selection));
    } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
        bool same = bar->count() == state.itemCount;
        for (int i = 0; same && i < state.itemCount; ++i) same = bar->tabText(i) == Q(m_model.ControlItem(page, index, i));
        if (!same) {
            while (bar->count() > 0) bar->removeTab(0);
            for (int i = 0; i < state.itemCount; ++i) bar->addTab(Q(m_model.ControlItem(page, index, i)));
            // A bar built without tabs had no height.
            bar->resize(bar->width(), bar->sizeHint().height());
        }
        if (state.selection >= 0 && bar->currentIndex() != state.selection) bar->setCurrentIndex(state.selection);
    }
}

void CQtSheetView::OnTabChanged(int tab)
{
    if (m_refreshing) return;
    // The model may keep its old page; Refresh then moves the tab back to it.
    m_model.UserSelectPage(tab);
    Refresh();
}

void CQtSheetView::OnOk()
{
    m_model.UserOk();
    // The model may refuse OK and stay open, so its new state must be shown before the check for
    // closing.
    Refresh();
    CloseIfDone();
}

void CQtSheetView::OnCancel()
{
    m_model.UserCancel();
    CloseIfDone();
}

// Qt calls this for Escape and the window's close button. Going through the model cancels it
// first; CloseIfDone then names QDialog::reject explicitly, so the call does not come back here.
void CQtSheetView::reject()
{
    OnCancel();
}

void CQtSheetView::CloseIfDone()
{
    // m_closing lets the dialog end once, although several handlers may find the model closed.
    if (m_model.IsOpen() || m_closing) return;
    m_closing = true;
    if (m_model.Result() == 1) {
        QDialog::accept();
    } else {
        QDialog::reject();
    }
}

// --- The script's actions on the widgets ---

int CQtSheetView::SelectTab(int page)
{
    if (!m_tabs) return 0;
    // Selecting the tab already current emits nothing, yet the result is still 1 if the model is
    // on that page.
    m_tabs->setCurrentIndex(page); // runs OnTabChanged as the user's click does
    Refresh();
    return m_model.ActivePage() == page ? 1 : 0;
}

int CQtSheetView::SetText(int page, int index, const char* text)
{
    QWidget* widget = Control(page, index);
    const QString value = Q(text);
    QLineEdit* edit = qobject_cast<QLineEdit*>(widget);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (!combo->isEditable()) {
            // A fixed list cannot take free text, so the value must match an item and is then
            // chosen like any other.
            const int item = combo->findText(value);
            if (item < 0) return 0;
            return Choose(page, index, item);
        }
        edit = combo->lineEdit();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        plain->setFocus();
        plain->setPlainText(value); // textChanged tells the model
        return 1;
    }
    if (!edit) return 0;
    // setText bypasses the validator, so it is asked here: "12a" in a digits field returns 0 and
    // changes nothing. Incomplete but possible input passes. The copy is needed because validate
    // may alter its argument.
    if (const QValidator* validator = edit->validator()) {
        QString probe = value;
        int position = 0;
        if (validator->validate(probe, position) == QValidator::Invalid) return 0; // the widget refuses the keys
    }
    widget->setFocus();
    // The model learns of the focus before the text, as when a user enters the field and then
    // types.
    m_model.UserFocus(page, index);
    edit->setText(value);
    // Emitted by hand because setText does not send it, and the model listens to this signal.
    emit edit->textEdited(value);
    return 1;
}

int CQtSheetView::Click(int page, int index)
{
    auto* button = qobject_cast<QAbstractButton*>(Control(page, index));
    if (!button || !button->isEnabled()) return 0;
    // Runs the click handler before returning, so the sheet may already be closed when the script
    // gets its 1.
    button->click();
    return 1;
}

int CQtSheetView::Choose(int page, int index, int item)
{
    QWidget* widget = Control(page, index);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (item < 0 || item >= combo->count()) return 0;
        combo->setCurrentIndex(item);
        // Setting the index alone does not emit activated, so the model would not hear of the
        // choice.
        emit combo->activated(item);
        return 1;
    }
    if (auto* bar = qobject_cast<QTabBar*>(widget)) {
        if (item < 0 || item >= bar->count()) return 0;
        // Only the signal is sent; the model takes the choice and Refresh moves the bar to match.
        emit bar->tabBarClicked(item);
        return 1;
    }
    if (auto* list = qobject_cast<QTreeWidget*>(widget)) {
        QTreeWidgetItem* row = list->topLevelItem(item);
        if (!row) return 0;
        list->setCurrentItem(row);
        // The handler rebuilds the list, so row is dangling once this returns.
        emit list->itemClicked(row, 0);
        return 1;
    }
    return 0;
}

int CQtSheetView::DoubleClickRow(int page, int index, int row)
{
    auto* list = qobject_cast<QTreeWidget*>(Control(page, index));
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (!item) return 0;
    emit list->itemDoubleClicked(item, 0);
    return 1;
}

// Return and Escape act on the whole sheet and ignore page and index; F2 needs a list, and Up and
// Down need a combo. Other keys give 0.
int CQtSheetView::Key(int page, int index, const char* key)
{
    const std::string k = key ? key : "";
    if (k == "Return") {
        OnOk();
        return 1;
    }
    if (k == "Escape") {
        OnCancel();
        return 1;
    }
    if (k == "F2") {
        QWidget* widget = Control(page, index);
        if (!qobject_cast<QTreeWidget*>(widget)) return 0;
        widget->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier);
        // sendEvent delivers before returning, so events on the stack suffice and the list's own
        // key handler runs.
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
        return 1;
    }
    if (auto* combo = qobject_cast<QComboBox*>(Control(page, index))) {
        if (k != "Down" && k != "Up") return 0;
        const int item = combo->currentIndex() + (k == "Down" ? 1 : -1);
        // At either end the key counts as handled but chooses nothing: Down on item 2 of 3 gives
        // 3, which is out of range. With no selection, Down takes item 0.
        if (item >= 0 && item < combo->count()) Choose(page, index, item);
        return 1;
    }
    return 0;
}

// Returns the number of bytes written without the final zero, or -1 if there is no such control or
// no room. A control with nothing selected gives 0 and an empty string.
int CQtSheetView::ReadText(int page, int index, char* buffer, int size)
{
    QWidget* widget = Control(page, index);
    if (!widget || !buffer || size <= 0) return -1;
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A password field is read as the user sees it: never its value.
        text = edit->echoMode() == QLineEdit::Normal ? edit->text() : QString::fromUtf8(kHiddenText);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        text = plain->toPlainText();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        text = combo->isEditable() ? combo->lineEdit()->text() : (combo->currentIndex() >= 0 ? combo->currentText() : QString());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        text = group->title();
    } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
        text = bar->currentIndex() >= 0 ? bar->tabText(bar->currentIndex()) : QString();
    } else if (auto* list = qobject_cast<QTreeWidget*>(widget)) {
        if (QTreeWidgetItem* row = list->currentItem()) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c) cells << row->text(c);
            // A list is read as its current row, for example "a | b" for two columns.
            text = cells.join(QStringLiteral(" | "));
        }
    }
    const QByteArray utf8 = text.toUtf8();
    // Leaves room for the zero: with size 8 at most 7 bytes are copied and the return value is at
    // most 7.
    const int n = utf8.size() < size - 1 ? static_cast<int>(utf8.size()) : size - 1;
    std::memcpy(buffer, utf8.constData(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

// A missing control or one that is not a button reads as unchecked.
int CQtSheetView::ReadCheck(int page, int index)
{
    auto* button = qobject_cast<QAbstractButton*>(Control(page, index));
    return button && button->isChecked() ? 1 : 0;
}

int CQtSheetView::ReadEnabled(int page, int index)
{
    QWidget* widget = Control(page, index);
    // Also 0 when a parent widget is disabled, since Qt counts that in.
    return widget && widget->isEnabled() ? 1 : 0;
}

int CQtSheetView::Screenshot(int page, const char* path)
{
    if (page < 0 || page >= static_cast<int>(m_pages.size())) return 0;
    // A script may ask for a picture before the modal loop has shown the dialog.
    if (!isVisible()) show();
    const QPixmap picture = grab();
    // The extension is added here, so the path comes without one. A failed grab or save gives 0.
    return !picture.isNull() && picture.save(QString::fromUtf8(path) + ".png", "PNG") ? 1 : 0;
}

void CQtSheetView::Ok()
{
    OnOk();
}

void CQtSheetView::Cancel()
{
    OnCancel();
}
