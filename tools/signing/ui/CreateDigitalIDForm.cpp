/*
 * Collects the subject, key, usage and storage choice, makes a self-signed certificate from them
 * and stores it before the dialog ends with OK. The combo indexes go unchanged to the pdf
 * functions, so the order of the items carries meaning. FieldsChange gates the Create button on
 * the required texts, while showWarnings follows key, usage and hash. CreateItBtnClick creates
 * first and stores second; CreatedCertificate is filled just before accept(), so a failure or a
 * cancelled save leaves it as it was.
 */
#include "tools/signing/ui/CreateDigitalIDForm.h"

#include "core/base/Messages.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "tools/signing/ui/CountryCodes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tessivo::signing {

using pdf::ECertError;
using pdf::TCertificate;
using pdf::TCertStore;

namespace {

constexpr int kHelpContext = 1016;

// Hands the widget back with its own type, so creating, naming and assigning fit in one
// expression.
template <class T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

} // namespace

QString TCreateDigitalIDForm::EnciphermentOnlyReason()
{
    return TranslateText(QStringLiteral("An ID for data encipherment only cannot sign documents"));
}

// The initial selections are made before the signals are connected, because the slots use widgets
// created further down, such as WarningLabel and PasswordLabel. FormCreate comes last, when every
// control exists.
TCreateDigitalIDForm::TCreateDigitalIDForm(QWidget* owner)
    : TForm(owner ? owner : QApplication::activeWindow(), QStringLiteral("CreateDigitalIDForm"))
{
    setWindowTitle(QStringLiteral("Create a digital ID"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* fields = new QFormLayout;
    ID_Name = named(new QLineEdit(this), "ID_Name");
    ID_Email = named(new QLineEdit(this), "ID_Email");
    ID_ON = named(new QLineEdit(this), "ID_ON");
    ID_OU = named(new QLineEdit(this), "ID_OU");
    ID_LocationCB = named(new QComboBox(this), "ID_LocationCB");
    KeyAlgorithmCB = named(new QComboBox(this), "KeyAlgorithmCB");
    // The index is the key choice passed on at creation: 0 is 1024 bits, 1 is 2048 bits, the
    // default.
    KeyAlgorithmCB->addItems({QStringLiteral("RSA 1024 bits"), QStringLiteral("RSA 2048 bits")});
    KeyAlgorithmCB->setCurrentIndex(1);
    UsageCB = named(new QComboBox(this), "UsageCB");
    // The third item must stay at index 2, which EnciphermentOnlyUsage names; inserting an item
    // before it would grey out the wrong usage and shift the values passed on at creation.
    UsageCB->addItems({QStringLiteral("Digital signature and data encipherment"), QStringLiteral("Digital signature"),
                       QStringLiteral("Data encipherment"),
                       QStringLiteral("Digital signature and data encipherment (all usages)")});
    // The buddy makes the label's "&" letter move the focus to the field, since a QLabel takes
    // none itself.
    const auto label = [this](const char* name, const char* text, QWidget* buddy) {
        QLabel* l = named(new QLabel(QString::fromLatin1(text), this), name);
        l->setBuddy(buddy);
        return l;
    };
    fields->addRow(label("NameLabel", "&Name:", ID_Name), ID_Name);
    fields->addRow(label("EmailLabel", "&E-mail:", ID_Email), ID_Email);
    fields->addRow(label("OrganizationLabel", "&Organization:", ID_ON), ID_ON);
    fields->addRow(label("UnitLabel", "Organizational &unit:", ID_OU), ID_OU);
    fields->addRow(label("CountryLabel", "&Country:", ID_LocationCB), ID_LocationCB);
    fields->addRow(label("KeyLabel", "&Key:", KeyAlgorithmCB), KeyAlgorithmCB);
    fields->addRow(label("UsageLabel", "Key &usage:", UsageCB), UsageCB);
    layout->addLayout(fields);
    WarningLabel = named(new QLabel(this), "WarningLabel");
    WarningLabel->setWordWrap(true);
    WarningLabel->hide();
    layout->addWidget(WarningLabel);

    auto* storage = named(new QGroupBox(QStringLiteral("Store the digital ID"), this), "StorageGroupBox");
    auto* storageLayout = new QVBoxLayout(storage);
    StoreInPKCSFile = named(new QRadioButton(QStringLiteral("In a PKCS #12 (PFX) file"), storage), "StoreInPKCSFile");
    StoreInWindowsStore = named(new QRadioButton(QStringLiteral("Store in my digital IDs"), storage),
                                "StoreInWindowsStore");
    StoreInPKCSFile->setChecked(true);
    storageLayout->addWidget(StoreInPKCSFile);
    storageLayout->addWidget(StoreInWindowsStore);
    auto* passwordRow = new QHBoxLayout;
    PKCSFilePassword = named(new QLineEdit(storage), "PKCSFilePassword");
    PKCSFilePassword->setEchoMode(QLineEdit::Password);
    PasswordLabel = named(new QLabel(QStringLiteral("&Password:"), storage), "PasswordLabel");
    PasswordLabel->setBuddy(PKCSFilePassword);
    passwordRow->addWidget(PasswordLabel);
    passwordRow->addWidget(PKCSFilePassword, 1);
    storageLayout->addLayout(passwordRow);
    layout->addWidget(storage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CreateItBtn = named(new QPushButton(QStringLiteral("Create"), this), "CreateItBtn");
    CreateItBtn->setDefault(true);
    CancelBtn = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    buttons->addWidget(CreateItBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    SaveDialog1.Name = QStringLiteral("SaveDialog1");
    SaveDialog1.Title = QStringLiteral("Save the digital ID as");
    SaveDialog1.Filter = QStringLiteral("PKCS #12 files (*.pfx;*.p12)|*.pfx;*.p12|All files|*");
    SaveDialog1.DefaultExt = QStringLiteral("pfx");
    // The replacement of an existing ID is asked below, with No as the default.
    SaveDialog1.Options = ofPathMustExist;
    SaveDialog1.Owner = this;

    // These are the three texts FieldsChange requires; organisation, unit and country are optional
    // and need no watching.
    for (QLineEdit* edit : {ID_Name, ID_Email, PKCSFilePassword})
        connect(edit, &QLineEdit::textChanged, this, [this] { FieldsChange(); });
    // One connection serves both radio buttons: they share a parent and exclude each other, so
    // choosing either toggles this one.
    connect(StoreInPKCSFile, &QRadioButton::toggled, this, [this] { StoreInPKCSFileClick(); });
    connect(KeyAlgorithmCB, &QComboBox::currentIndexChanged, this, [this] { showWarnings(); });
    connect(UsageCB, &QComboBox::currentIndexChanged, this, [this](int index) { usageChanged(index); });
    connect(CreateItBtn, &QPushButton::clicked, this, [this] { CreateItBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    SetFormPosition(this, poOwnerFormCenter);
    setMinimumWidth(420);
    LoadForm();
    FormCreate();
}

TCreateDigitalIDForm::~TCreateDigitalIDForm() = default;

void TCreateDigitalIDForm::FormCreate()
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    UseSegoeUIFont(this);
    // Index 0 stands for no country; Subject() relies on this entry coming before the country
    // lines.
    ID_LocationCB->addItem(QLatin1Char('<') + TranslateText(QStringLiteral("none")) + QLatin1Char('>'));
    ID_LocationCB->addItems(ISO3166CountryLines());
    ID_LocationCB->setCurrentIndex(0);
    // Such an ID cannot sign: the item stays in its place, greyed, and says why.
    if (auto* model = qobject_cast<QStandardItemModel*>(UsageCB->model())) {
        // Greying the item keeps the later index 3 unchanged, which removing it would not. It only
        // stops a choice from the list; usageChanged handles an index set by code.
        QStandardItem* item = model->item(EnciphermentOnlyUsage);
        item->setEnabled(false);
        item->setText(item->text() + QStringLiteral(" - ") + EnciphermentOnlyReason());
        item->setToolTip(EnciphermentOnlyReason());
    }
    UsageCB->setCurrentIndex(0);
    // The radio button was checked before its signal was connected, so the label text and the
    // Create button's first state are set here by hand.
    StoreInPKCSFileClick();
    showWarnings();
}

// Optional parts left empty are omitted rather than added as empty attributes. CN and Email are
// added unconditionally, as CreateItBtnClick goes no further while either is empty.
pdf::TNameAttributes TCreateDigitalIDForm::Subject() const
{
    pdf::TNameAttributes subject{{QStringLiteral("CN"), ID_Name->text()}, {QStringLiteral("Email"), ID_Email->text()}};
    if (!ID_ON->text().isEmpty())
        subject.emplace_back(QStringLiteral("O"), ID_ON->text());
    if (!ID_OU->text().isEmpty())
        subject.emplace_back(QStringLiteral("OU"), ID_OU->text());
    // Only the first two characters of the line become C, so a line starting with "DE" gives C=DE.
    // Index 0 (none) and -1 (no selection) add nothing.
    if (ID_LocationCB->currentIndex() > 0)
        subject.emplace_back(QStringLiteral("C"), ID_LocationCB->currentText().left(2));
    return subject;
}

void TCreateDigitalIDForm::FieldsChange()
{
    // Both choices keep the key in a PKCS#12 file: each needs its password.
    CreateItBtn->setEnabled(!ID_Name->text().isEmpty() && !ID_Email->text().isEmpty() &&
                            !PKCSFilePassword->text().isEmpty());
}

void TCreateDigitalIDForm::StoreInPKCSFileClick()
{
    PKCSFilePassword->setEnabled(true);
    PasswordLabel->setText(StoreInPKCSFile->isChecked() ? TranslateText(QStringLiteral("&Password of the file:"))
                                                        : TranslateText(QStringLiteral("&Password of the ID:")));
    FieldsChange();
}

// Keeps usage_ at the last accepted index. With usage_ 0 and index 2 set by code, item 2 is
// disabled, so the combo is put back to 0; that signal enters here again, stores 0 and refreshes
// the warnings, and the outer call returns. The nesting ends there because a disabled index is
// never stored.
void TCreateDigitalIDForm::usageChanged(int index)
{
    const auto* model = qobject_cast<const QStandardItemModel*>(UsageCB->model());
    // The test for index >= 0 matters: a cleared selection arrives as -1, for which item() returns
    // null.
    if (model && index >= 0 && !model->item(index)->isEnabled()) {
        // Chosen other than by hand (the list never offers it): back to the last choice.
        UsageCB->setCurrentIndex(usage_);
        return;
    }
    usage_ = index;
    showWarnings();
}

// The hash argument is 1 for SHA-256 and 0 for SHA-1, as in CreateItBtnClick; both calls must
// agree or the warnings would describe another certificate. Without warnings the label is hidden
// and takes no room in the layout.
void TCreateDigitalIDForm::showWarnings()
{
    const QStringList warnings =
        pdf::SelfSignedCertificateWarnings(KeyAlgorithmCB->currentIndex(), SHA2Capable ? 1 : 0, UsageCB->currentIndex());
    QStringList shown;
    for (const QString& w : warnings)
        shown << TranslateText(w);
    WarningLabel->setText(shown.join(QLatin1Char('\n')));
    WarningLabel->setVisible(!shown.isEmpty());
}

void TCreateDigitalIDForm::tell(const QString& text)
{
    TPrompter(this).Tell(TPromptKind::Error, QStringLiteral("Error"), text);
}

bool TCreateDigitalIDForm::saveToFile(TCertificate& certificate)
{
    // Only the folder of an earlier name is reused: "/data/a.pfx" suggests "/data/DigitalID.pfx".
    // With no earlier name the home folder is suggested.
    QString fileName = SaveDialog1.FileName.isEmpty()
                           ? QDir::homePath() + QStringLiteral("/DigitalID.pfx")
                           : QFileInfo(SaveDialog1.FileName).absolutePath() + QStringLiteral("/DigitalID.pfx");
    if (!ExecuteSaveDialogW(SaveDialog1, fileName))
        return false;
    const QFileInfo chosen(fileName);
    if (chosen.isDir()) {
        tell(fileName + QStringLiteral(": ") + TranslateText(QStringLiteral("this is a folder")));
        return false;
    }
    // exists() follows a symbolic link and is false when its target is gone, so isSymLink() is
    // needed to ask about such a link too.
    if (chosen.exists() || chosen.isSymLink()) {
        // Another ID may live in that file: it is replaced only when the
        // person says so, and the question's default keeps it.
        const QString question =
            TranslateText(QStringLiteral("The file %1 already exists. Replace it? The digital ID it holds will be lost."))
                .arg(fileName);
        if (TPrompter(this).Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"), question, mbYes | mbNo, mrNo,
                                {}, mrNo) != mrYes)
            return false;
    }
    try {
        // Through a temporary file: a failure leaves no part of a file and
        // any file of that name as it was.
        TCertStore::ExportToPFXFile(certificate, fileName, PKCSFilePassword->text(), true);
    } catch (const ECertError& e) {
        tell(QString::fromUtf8(e.what()));
        return false;
    }
    // Set only once the export has succeeded, so the certificate never names a file that was not
    // written.
    certificate.PFXFileName = fileName;
    return true;
}

// Any early return leaves the dialog open with the typed values, ready for another try.
void TCreateDigitalIDForm::CreateItBtnClick()
{
    // The method is public and can be called without the button, so the required fields are
    // checked afresh.
    FieldsChange();
    if (!CreateItBtn->isEnabled())
        return;
    QString error;
    // The key pair exists before a place for it is chosen. Cancelling the save dialog therefore
    // discards it, and the next click makes a new one.
    const pdf::TCertContextPtr context =
        pdf::CreateSelfSignedCertificate(Subject(), KeyAlgorithmCB->currentIndex(), SHA2Capable ? 1 : 0,
                                         UsageCB->currentIndex(), error);
    if (!context) {
        tell(error);
        return;
    }
    auto certificate = std::make_unique<TCertificate>(context);
    if (StoreInPKCSFile->isChecked()) {
        if (!saveToFile(*certificate))
            return;
    } else {
        try {
            // The store returns the name of the file that holds the ID, so PFXFileName is set on
            // both storage paths, while InStore is set here alone.
            certificate->PFXFileName = TCertStore::AddToSystemStore(*certificate, QStringLiteral("My"),
                                                                    PKCSFilePassword->text());
            certificate->InStore = true;
        } catch (const ECertError& e) {
            tell(QString::fromUtf8(e.what()));
            return;
        }
    }
    // Must precede accept(), after which the caller reads the result. The dialog still owns it, so
    // a caller that needs it longer has to move it out before the dialog is destroyed.
    CreatedCertificate = std::move(certificate);
    accept();
}

void TCreateDigitalIDForm::FormHelp() { ShowUserGuide(this, kHelpContext); }

QJsonObject TCreateDigitalIDForm::DriverDetails() const
{
    return {{QStringLiteral("sha2"), SHA2Capable}};
}

bool TCreateDigitalIDForm::event(QEvent* event)
{
    if (OpensGuideOnHelpButton(this, event, [this] { FormHelp(); }))
        return true;
    return TForm::event(event);
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and must not announce the dialog again. Clearing closedReported_ lets a dialog shown a
// second time report its next closing.
void TCreateDigitalIDForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (event->spontaneous())
        return;
    // The caller set SHA2Capable after construction.
    showWarnings();
    closedReported_ = false;
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("CreateDigitalID"), [this] { return DriverDetails(); });
}

void TCreateDigitalIDForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        FormHelp();
        return;
    }
    TForm::keyPressEvent(event);
}

// QDialog's accept() and reject() both end here, so one place reports each closing; the flag keeps
// a repeated call from reporting twice.
void TCreateDigitalIDForm::done(int r)
{
    if (!closedReported_) {
        closedReported_ = true;
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

} // namespace tessivo::signing
