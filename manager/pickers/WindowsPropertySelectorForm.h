#pragma once
// The property selector: the caller's list of properties ("canonical=display"
// entries) in a virtual two-column list, and for the selected one every line
// the property catalogue knows of it. The manager maps a metadata field to a
// property with it.

#include "core/ui/FormBase.h"
#include "manager/pickers/PropertyDetails.h"

#include <QJsonObject>
#include <QStringList>
#include <vector>

class QPushButton;
class QSplitter;
class QTableView;
class QTextEdit;
class QWidget;

namespace tessivo::manager {

class TPropertyListModel;

class TWindowsPropertySelectorForm : public TForm {
public:
    explicit TWindowsPropertySelectorForm(QWidget* owner);
    ~TWindowsPropertySelectorForm() override;

    // Takes the caller's list (not owned; sorting reorders it in place).
    void SetPropertyList(QStringList* list);
    // "Display [canonical]": selects and shows that canonical name's entry;
    // nothing is selected when the list lacks it.
    void SelectPropertyText(const QString& text);
    // "Display [canonical]" of the selected entry, or empty.
    QString GetSelectedPropertyText();

    // A click on column 0 or 1 of the header.
    void SortByColumn(int column);
    // The details as rendered now, one text per line.
    QStringList DetailsText() const;
    int LabelColumn() const { return FLabelColumn; }
    int CharWidth() const { return FCharWidth; }
    QJsonObject DriverDetails() const;

    QTableView* PropertiesListView = nullptr;
    QTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectionChanged();
    void showDetails(int row);
    void renderDetails();
    int selectedRow() const;
    void selectRow(int row);

    QStringList* FList = nullptr;
    TPropertyListModel* FModel = nullptr;
    std::vector<TPropertyDetailLine> FDetails;
    int FLabelColumn = 0;
    int FCharWidth = 8;
    int FLastSelected = -1;
    // Set: the next click on that column sorts ascending.
    bool FSortFlags[2] = {true, true};
    bool FShown = false;
    std::vector<TRenderedDetail> FRendered;
};

} // namespace tessivo::manager
