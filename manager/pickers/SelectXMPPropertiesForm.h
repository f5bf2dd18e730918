#pragma once
// The XMP property picker: a document's XMP packet, with its non-standard
// Info entries added as pdfx properties, shown as a tree whose properties
// the user ticks; the caller reads the ticked entries in the order they were
// ticked and makes custom fields of them.

#include "core/ui/FormBase.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace tessivo {
class TXMP2;
}
namespace tessivo::xml {
class TXmlNode;
}

namespace tessivo::manager {

// One ticked entry: its text, its XMP node, and whether it is an attribute.
struct TPickedXMPEntry {
    QString Text;
    xml::TXmlNode* Node = nullptr;
    bool IsAttribute = false;
};

class TSelectXMPPropertiesForm : public TForm {
public:
    static constexpr int HelpContext = 116;

    explicit TSelectXMPPropertiesForm(QWidget* owner);
    ~TSelectXMPPropertiesForm() override;

    // Loads the packet (an empty text: an empty packet), adds the Info
    // entries (decoded name, value as a PDF text string) whose names are not
    // standard keys, and shows the properties. A packet that does not read
    // shows an empty tree.
    void FillFromXMP(const QByteArray& xmp, const QList<QPair<QByteArray, QByteArray>>& info = {});
    // Single selection: ticking an entry unticks the one ticked before.
    void SetSingleSelection(bool single);
    bool SingleSelection() const;

    // The entries ticked, in the order they were ticked.
    const std::vector<TPickedXMPEntry>& Picked() const { return FPicked; }
    // Ticks or unticks the entry as a click on its box would.
    void ToggleTick(QTreeWidgetItem* item);
    // The first entry (depth first) whose text is text; null when none.
    QTreeWidgetItem* FindEntry(const QString& text) const;
    QJsonObject DriverDetails() const;

    QTreeWidget* TreeView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QWidget* Panel1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void itemChanged(QTreeWidgetItem* item);
    void tick(QTreeWidgetItem* item, bool on);

    std::unique_ptr<TXMP2> FXMP;
    std::vector<TPickedXMPEntry> FPicked;
    std::vector<QTreeWidgetItem*> FPickedItems;
    bool FChanging = false;
    bool FShown = false;
};

} // namespace tessivo::manager
