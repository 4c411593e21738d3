#pragma once
// The window of one sheet (or single dialog) of the model: a tab per page, a widget per control,
// placed from the templates' dialog units. The model holds every value: a user's action goes to
// the model (which runs its handlers), then every widget is refreshed from it. Refreshing never
// sends anything back, so a value the user did not touch is never changed.
//
// It is also the script's actor: each action works on the real widgets, as the user's would, and
// expectations read the widgets. A watchdog aborts a script that runs too long.

#include "ui/model/IUiBackend.h"

#include <QDialog>

#include <vector>

class QAbstractButton;
class QComboBox;
class QTabWidget;
class QWidget;

class CQtSheetView : public QDialog, public pelorin_ui::IUiActor {
public:
    CQtSheetView(pelorin_ui::ISheetModel& model, pelorin_ui::IScriptRunner* script);
    ~CQtSheetView() override;

    // Shows the window modally until the model closes.
    void Run();

    // IUiActor.
    int SelectTab(int page) override;
    int SetText(int page, int index, const char* text) override;
    int Click(int page, int index) override;
    int Choose(int page, int index, int item) override;
    int DoubleClickRow(int page, int index, int row) override;
    int Key(int page, int index, const char* key) override;
    int ReadText(int page, int index, char* buffer, int size) override;
    int ReadCheck(int page, int index) override;
    int ReadEnabled(int page, int index) override;
    int Screenshot(int page, const char* path) override;
    void Ok() override;
    void Cancel() override;

protected:
    void reject() override;

private:
    struct SPage {
        QWidget* widget = nullptr;
        std::vector<QWidget*> controls; // by the model's control index
        bool built = false;
    };

    void BuildPage(int page);
    QWidget* MakeControl(int page, int index, const pelorin_ui::SControlInfoAbi& info, QWidget* parent);
    void Refresh();
    void RefreshControl(int page, int index);
    void OnTabChanged(int tab);
    void OnOk();
    void OnCancel();
    void CloseIfDone();
    void ScheduleStep();
    QWidget* Control(int page, int index) const;

    pelorin_ui::ISheetModel& m_model;
    pelorin_ui::IScriptRunner* m_script;
    QTabWidget* m_tabs = nullptr;
    std::vector<SPage> m_pages;
    bool m_refreshing = false;
    bool m_closing = false;
};
