/*
 * Chooses a language file, looks texts up in it and walks open forms to swap their captions. The
 * constructor reads the stored name and passes it to LoadLanguage(), which parses the file, sets
 * the shared state (languageFile_, fileLoaded_, languageName_), retranslates the open forms and
 * settles the help file last. TranslateComponent() recurses through an object tree, and
 * translateOne() maps each widget kind to item keys, which TranslateItem() hashes into section and
 * key. Lookup() serves single strings. A text without an entry comes back unchanged, so the
 * English in the code is the fallback.
 */
#include "core/ui/Translator.h"

#include "core/base/MemIniFile.h"
#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/config/ProgramPaths.h"
#include "core/help/HelpBinding.h"
#include "core/text/Encodings.h"
#include "core/ui/Controls.h"
#include "core/ui/FormBase.h"
#include "core/ui/LanguageSelection.h"

#include <QAction>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace tessivo {

// ---- Hash keys ----------------------------------------------------------------

QString NameHashKey(const QByteArray& text)
{
    // A shift-and-add hash over bytes: a nibble that reaches the top is folded back into bits 4 to
    // 7 and cleared, so the result stays below 2^28. "ab" gives 97 * 16 + 98 = 1650, hence the key
    // "1650"; empty text gives "0". The cast to uint8_t keeps bytes above 127 from counting as
    // negative. Language files are searched by these numbers, so a change here loses their
    // entries.
    uint32_t h = 0;
    for (char c : text) {
        h = (h << 4) + uint8_t(c);
        const uint32_t g = h & 0xF0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return QString::number(h);
}

QString NameHashKey(const QString& text) { return NameHashKey(WideToAnsiStr(text)); }

QString FormOwnerName(const QString& objectName)
{
    // Drops one instance suffix at the end: "MainForm_2" becomes "MainForm" and "Form_1_2" becomes
    // "Form_1". The digits may be missing, so "Main_" becomes "Main".
    static const QRegularExpression suffix(QStringLiteral("_[0-9]*$"));
    QString n = objectName;
    n.remove(suffix);
    return n;
}

// ---- Language files -----------------------------------------------------------

std::unique_ptr<TMemIniFile> ParseLanguageFile(const QByteArray& bytes, int& codePage)
{
    // "Config" is plain ASCII in every code page the files use.
    TMemIniFile probe(QString{});
    // Two passes, because the code page needed for decoding stands in the file itself. Latin-1
    // gives each byte a character, so this first pass can read the entry whatever the rest of the
    // text looks like.
    probe.SetText(QString::fromLatin1(bytes));
    int32_t cp = 1252;
    // A missing, non-numeric or out-of-range value, such as 70000, falls back to 1252, and so does
    // a page that is not supported. The caller receives the page really used.
    if (!StrToIntCheck(probe.ReadString("Config", "Codepage", QString()), cp) || cp <= 0 || cp > 65535)
        cp = 1252;
    if (!IsCodePageSupported(cp))
        cp = 1252;
    codePage = cp;
    auto ini = std::make_unique<TMemIniFile>(QString{});
    ini->SetText(CodePageToWideStr(bytes, cp));
    return ini;
}

namespace {
std::unique_ptr<TMemIniFile> readLanguageFile(const QString& path, int& codePage)
{
    codePage = 1252;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return ParseLanguageFile(f.readAll(), codePage);
}

// A value as the profile reader gives it: blanks around it dropped, and one
// pair of enclosing quotes.
QString profileValue(const TMemIniFile& ini, const QString& section, const QString& key)
{
    QString v = ini.ReadString(section, key, QString()).trimmed();
    // The size test keeps a lone quote character from counting as a pair. Trimming comes before
    // the quotes are taken off, so blanks inside them survive.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

QString programFolderOfModule()
{
    return QFileInfo(GetModulePath()).absolutePath() + '/';
}

QString withSlash(const QString& f) { return f.isEmpty() || f.endsWith('/') ? f : f + '/'; }
} // namespace

TTranslator::TTranslator(const QString& programFolder)
{
    programFolder_ = withSlash(programFolder.isEmpty() ? programFolderOfModule() : programFolder);
    langFolder_ = programFolder_ + "Lang/";
    readSettings();
    LoadLanguage(languageName_);
}

TTranslator::~TTranslator() = default;

void TTranslator::SetProgramFolder(const QString& programFolder)
{
    programFolder_ = withSlash(programFolder);
    langFolder_ = programFolder_ + "Lang/";
    LoadLanguage(languageName_);
}

void TTranslator::readSettings()
{
    const QString key = QLatin1String(TranslatorKey);
    TRegistry reg(false);
    bool haveName = false;
    try {
        reg.SetRootKey(RootKey::CurrentUser);
        if (reg.OpenKeyReadOnly(key)) {
            // The type is checked before reading, so a value of another type counts as absent.
            // Only a missing user name sends the search on to the local machine's key; "V" is read
            // for the user alone.
            if (reg.GetDataType("LangFile") == RegType::String) {
                languageName_ = reg.ReadString("LangFile");
                haveName = true;
            }
            if (reg.GetDataType("V") == RegType::DWord)
                languageChosen_ = reg.ReadInteger("V") != 0;
        }
        if (!haveName) {
            reg.SetRootKey(RootKey::LocalMachine);
            if (reg.OpenKeyReadOnly(key) && reg.GetDataType("LangFile") == RegType::String)
                languageName_ = reg.ReadString("LangFile");
        }
    } catch (const std::exception&) {
        // Settings readers never fail: the built-in English stays.
    }
}

bool TTranslator::ReloadFromRegistry(const QString& key)
{
    langFolder_ = programFolder_ + "Lang/";
    // With no name stored for the user or the machine, this default stands and the call goes back
    // to the built-in English.
    QString name = QLatin1String(EmbeddedEnglish);
    try {
        TRegistry reg(false);
        reg.SetRootKey(RootKey::CurrentUser);
        if (reg.OpenKeyReadOnly(key) && reg.GetDataType("LangFile") == RegType::String) {
            name = reg.ReadString("LangFile");
        } else {
            reg.SetRootKey(RootKey::LocalMachine);
            if (reg.OpenKeyReadOnly(key) && reg.GetDataType("LangFile") == RegType::String)
                name = reg.ReadString("LangFile");
        }
    } catch (const std::exception&) {
        // An unreadable choice leaves the language in force.
        return false;
    }
    if (name == languageName_)
        return false;
    LoadLanguage(name);
    return true;
}

QString TTranslator::Lookup(const QString& text, const QString& section, const QString& key) const
{
    if (!fileLoaded_ || !languageFile_)
        return text;
    // An empty section means the literal "InfoFields"; other sections are hashed. A given key is
    // used as it is, and only a missing one is made from the text. TranslateItem() differs: it
    // hashes both its names.
    const QString s = section.isEmpty() ? QStringLiteral("InfoFields") : NameHashKey(section);
    const QString k = key.isEmpty() ? TextHashKey(text) : key;
    const QString v = profileValue(*languageFile_, s, k);
    return v.isEmpty() ? text : v;
}

QString TTranslator::TranslateItem(const QString& ownerName, const QString& itemKey, const QString& text) const
{
    if (ownerName.isEmpty() || itemKey.isEmpty() || text.isEmpty() || !fileLoaded_ || !languageFile_)
        return text;
    const QString v = profileValue(*languageFile_, NameHashKey(ownerName), NameHashKey(itemKey));
    return v.isEmpty() ? text : v;
}

void TTranslator::LoadLanguage(const QString& name)
{
    // The name may be the path of an existing file, a plain name or the "German [Deutsch]" form,
    // which is cut at the bracket to give "German.lng". The built-in name, a missing file and an
    // unreadable one all end in the branch without a file, so a failed load means English, not the
    // previous language.
    QString file;
    if (QFileInfo(name).isFile()) {
        file = name;
    } else {
        const QString leaf = (name.contains('[') ? name.left(name.indexOf('[')).trimmed() : name) + ".lng";
        // A language the user installed as an add-on comes before the
        // program's own copy.
        const QString addOn = addOnLangFolder() + leaf;
        file = addOnLangFolder().isEmpty() || !QFileInfo(addOn).isFile() ? langFolder_ + leaf : addOn;
    }

    int cp = 1252;
    std::unique_ptr<TMemIniFile> ini;
    if (name != QLatin1String(EmbeddedEnglish) && QFileInfo(file).isFile())
        ini = readLanguageFile(file, cp);
    if (ini) {
        languageFile_ = std::move(ini);
        helpEntry_ = profileValue(*languageFile_, "Config", "Help");
        int32_t flag = 0;
        helpHasContextIDs_ = StrToIntCheck(profileValue(*languageFile_, "Config", "HelpHasContextIDs"), flag) && flag != 0;
        codePage_ = cp;
        loadedFile_ = QFileInfo(file).absoluteFilePath();
        fileLoaded_ = true;
        const QString language = profileValue(*languageFile_, "Config", "Language");
        // GetLanguageName() reads loadedFile_ and fileLoaded_, so both are set above. "German.lng"
        // with Language=Deutsch gives "German [Deutsch]", the form that is cut at the bracket when
        // a name is loaded.
        languageName_ = language.isEmpty() ? name : GetLanguageName() + " [" + language + "]";
        const bool dpi = dpiScaling_;
        // TranslateComponent() would also move and rescale each form while scaling is on. Forms
        // already open only need new texts, so the flag is off for the walk and then restored.
        dpiScaling_ = false;
        retranslateOpenForms();
        dpiScaling_ = dpi;
    } else {
        // Both are cleared before the walk: TranslateItem() then returns the English text it is
        // given, which puts the stored originals back on the forms.
        languageFile_.reset();
        fileLoaded_ = false;
        const bool dpi = dpiScaling_;
        dpiScaling_ = false;
        retranslateOpenForms();
        dpiScaling_ = dpi;
        codePage_ = kAnsiCodePage;
        languageName_ = QLatin1String(EmbeddedEnglish);
        helpEntry_.clear();
        helpHasContextIDs_ = true;
    }
    // Last, because it uses helpEntry_ and fileLoaded_ and may overrule helpHasContextIDs_.
    resolveHelpFile();
}

QString TTranslator::LocalizedHelpFile() const
{
    if (helpEntry_.isEmpty())
        return {};
    if (const QString addOns = GetAddOnFolder(); !addOns.isEmpty()) {
        // cleanPath() resolves ".." parts first, so the folder check judges the same path that is
        // returned. For the program folder's path below, resolveHelpFile() tests place and
        // existence.
        const QString installed = QDir::cleanPath(addOns + helpEntry_);
        if (IsHelpPageAllowed(addOns, installed) && QFileInfo(installed).isFile())
            return installed;
    }
    return QDir::cleanPath(programFolder_ + helpEntry_);
}

bool TTranslator::HelpPageAllowed(const QString& path) const
{
    const QString addOns = GetAddOnFolder();
    return IsHelpPageAllowed(programFolder_, path) || (!addOns.isEmpty() && IsHelpPageAllowed(addOns, path));
}

QString TTranslator::addOnLangFolder() const
{
    const QString addOns = GetAddOnFolder();
    return addOns.isEmpty() ? QString() : addOns + "Lang/";
}

void TTranslator::resolveHelpFile()
{
    defaultHelpFile_ = tessivo::DefaultHelpFile(programFolder_);
    // A language file may name a page of the guide and nothing else.
    const QString entry = LocalizedHelpFile();
    const bool allowed = !entry.isEmpty() && HelpPageAllowed(entry);
    helpFile_ = allowed ? entry : QString();
    // Noted before the fallbacks below replace helpFile_: the language file names a permitted page
    // that is not on the disk.
    localizedHelpMissing_ = fileLoaded_ && allowed && !QFileInfo(helpFile_).isFile() && helpFile_ != defaultHelpFile_;
    // The choice runs from the language's page to the default guide to readme.txt. The default
    // guide turns context numbers on whatever the language file says, and readme.txt turns them
    // off, so ShowHelp() does not look for a page inside it.
    if (!QFileInfo(helpFile_).isFile()) {
        helpFile_ = defaultHelpFile_;
        helpHasContextIDs_ = true;
    } else if (helpFile_ == defaultHelpFile_) {
        helpHasContextIDs_ = true;
    }
    if (!QFileInfo(helpFile_).isFile()) {
        helpFile_ = programFolder_ + "readme.txt";
        helpHasContextIDs_ = false;
    }
}

QString TTranslator::GetLanguageName() const
{
    if (!fileLoaded_)
        return QStringLiteral("English");
    const QString n = QFileInfo(loadedFile_).fileName();
    return n.left(n.indexOf('.') < 0 ? n.size() : n.indexOf('.'));
}

int TTranslator::ListLanguages(QStringList& list) const
{
    list.clear();
    // The user's add-on languages first; a program copy of the same name
    // is the one they replace.
    QFileInfoList files;
    QStringList seen;
    for (const QString& folder : {addOnLangFolder(), langFolder_}) {
        if (folder.isEmpty())
            continue;
        for (const QFileInfo& fi : QDir(folder).entryInfoList(QStringList{"*.lng"}, QDir::Files | QDir::Hidden | QDir::System))
            if (!seen.contains(fi.fileName(), Qt::CaseInsensitive)) {
                seen << fi.fileName();
                files << fi;
            }
    }
    for (const QFileInfo& fi : files) {
        int cp = 1252;
        const std::unique_ptr<TMemIniFile> ini = readLanguageFile(fi.absoluteFilePath(), cp);
        const QString n = fi.fileName();
        const QString fileName = n.left(n.indexOf('.') < 0 ? n.size() : n.indexOf('.'));
        const QString language = ini ? profileValue(*ini, "Config", "Language") : QString();
        list << (language.isEmpty() ? fileName + " []" : fileName + '=' + language);
    }
    return int(list.size());
}

void TTranslator::SetDPIScaling(bool on) { dpiScaling_ = on; }

void TTranslator::SelectLanguage()
{
    {
        // The block destroys the dialog before the registry is written. Its result is not asked
        // for: the name in force afterwards is stored, and languageChosen_ is set even when the
        // key cannot be opened.
        TLanguageSelectionForm chooser(nullptr, languageName_);
        chooser.setWindowFlag(Qt::WindowStaysOnTopHint);
        chooser.exec();
    }
    TRegistry reg(true);
    reg.SetRootKey(RootKey::CurrentUser);
    try {
        if (reg.OpenKey(QLatin1String(TranslatorKey), true)) {
            reg.WriteString("LangFile", languageName_);
            reg.WriteBool("V", true);
        }
    } catch (const std::exception&) {
    }
    languageChosen_ = true;
}

bool TTranslator::ShowHelp(int context)
{
    if (!QFileInfo(helpFile_).isFile())
        return false;
    // A shell library may be loaded by a host without a graphical
    // application, where there is no cursor to set.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QString page;
    // Context 0 asks for no special page. A page the current guide lacks is sought in the default
    // guide, and if that has none either, the help file itself is opened.
    if (context != 0 && helpHasContextIDs_) {
        page = HelpPageForContext(helpFile_, context);
        if (page.isEmpty())
            page = HelpPageForContext(defaultHelpFile_, context);
    }
    const bool opened = OpenHelpPage(page.isEmpty() ? helpFile_ : page);
    if (gui)
        QGuiApplication::restoreOverrideCursor();
    return opened;
}

void TTranslator::ReloadIfLoaded(const QString& path)
{
    if (loadedFile_.isEmpty())
        return;
    // An add-on of the language in force replaces the program's copy too.
    const QFileInfo changed(path);
    // With an add-on folder "/a/", a change to "/a/Lang/German.lng" reloads even if the loaded
    // file is the program's "German.lng", because LoadLanguage() prefers the add-on once it
    // exists.
    if (path == loadedFile_ || (changed.absolutePath() + '/' == addOnLangFolder() &&
                                changed.fileName().compare(QFileInfo(loadedFile_).fileName(), Qt::CaseInsensitive) == 0))
        LoadLanguage(languageName_);
}

void TTranslator::retranslateOpenForms()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* form : OpenForms())
        TranslateComponent(form);
}

// ---- The walker ---------------------------------------------------------------

namespace {
const char* kOriginals = "tessivoEnglishTexts";

// The section of a component's texts: its form's name (without an instance
// suffix), or the name of the frame it sits in.
QString ownerNameOf(const QObject* c)
{
    // The nearest frame or form above wins. A frame's name is used whole, a form's loses its
    // instance suffix, so "MainForm_1" and "MainForm_2" share one section. Nothing found gives an
    // empty name, for which TranslateItem() returns the text as it is.
    if (IsForm(c))
        return FormOwnerName(c->objectName());
    for (const QObject* p = c->parent(); p; p = p->parent()) {
        if (IsFrame(p))
            return p->objectName();
        if (IsForm(p))
            return FormOwnerName(p->objectName());
    }
    return {};
}

bool isRadioGroup(const QObject* o)
{
    return qobject_cast<const QGroupBox*>(o) && o->property("radioGroup").toBool();
}

QList<QRadioButton*> radioItems(QGroupBox* box)
{
    // Direct children only: the position in this list is part of the item key, and buttons of a
    // nested group would shift it.
    return box->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
}
} // namespace

void TTranslator::TranslateComponent(QObject* component)
{
    if (!component)
        return;
    // Without a file the walk gives translated forms their English back.
    for (QObject* child : component->children())
        TranslateComponent(child);
    // Children come first and the object itself after them, so a form is moved and scaled only
    // when its texts are in place.
    translateOne(component, ownerNameOf(component));
    auto* form = qobject_cast<QWidget*>(component);
    if (!form || !IsForm(form))
        return;
    if (dpiScaling_) {
        // The form is placed before ScaleFormForMonitor() runs, so that the scale is taken where
        // the form ends up. Only a form that is alone in the list goes to the cursor's monitor.
        const QList<QWidget*> forms = OpenForms();
        if (forms.size() == 1 && forms.front() == form)
            MoveFormToCursorMonitor(form);
        else
            PlaceFormOnDefaultMonitor(form);
        SendRescale(form, 1, ScaleFormForMonitor(form));
    }
    SendRescale(form, 0, 0);
}

void TTranslator::translateOne(QObject* c, const QString& owner)
{
    const QString name = c->objectName();
    // Unnamed objects have no key. Names with "qt_" belong to Qt's own inner widgets, such as the
    // tab bar in a QTabWidget, whose texts are handled through the outer widget.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
        return;
    // Each text slot keeps its English original and the text last shown, so
    // that a later language (English too) starts from the English text
    // again, while a text that code has changed since is taken as new.
    QVariantMap textSlots = c->property(kOriginals).toMap();
    // Returns the text to show and records it with its English. "Open" shown as "Öffnen" is stored
    // as that pair; at the next language the control's "Öffnen" matches the second part, so the
    // search starts from "Open". If code has set "Save" since, nothing matches and "Save" becomes
    // the new English. The slot names the record and is needed only where several texts share one
    // key.
    auto item = [&](const QString& key, const QString& text, const QString& slot = QString()) {
        const QString id = slot.isEmpty() ? key : slot;
        QString english = text;
        const auto it = textSlots.constFind(id);
        if (it != textSlots.constEnd()) {
            const QStringList pair = it->toStringList();
            if (pair.size() == 2 && pair[1] == text)
                english = pair[0];
        }
        const QString shown = TranslateItem(owner, key, english);
        textSlots.insert(id, QStringList{english, shown});
        c->setProperty(kOriginals, textSlots);
        return shown;
    };
    const QString hintKey = name + "hint";
    auto hint = [&](QWidget* w) {
        if (!w->toolTip().isEmpty())
            w->setToolTip(item(hintKey, w->toolTip()));
    };

    if (auto* a = qobject_cast<QAction*>(c)) {
        if (a->isSeparator() || a->menu())
            return;
        // Both are read before setText(): Qt derives a missing tip from the text, so afterwards a
        // default tip would already have changed. Only a tip that differs from the text gets the
        // hint key.
        const QString defaultTip = QString(a->text()).remove('&');
        const QString tip = a->toolTip();
        a->setText(item(name, a->text()));
        if (!tip.isEmpty() && tip != defaultTip)
            a->setToolTip(item(hintKey, tip));
        if (!a->statusTip().isEmpty())
            a->setStatusTip(item(hintKey, a->statusTip()));
        return;
    }
    if (!c->isWidgetType())
        return;
    auto* w = static_cast<QWidget*>(c);

    if (auto* bar = dynamic_cast<TActionMainMenuBar*>(w)) {
        // Items of no action of their own: one key per position, the same
        // for every top-level item.
        const QList<QAction*> top = bar->actions();
        for (int i = 0; i < top.size(); ++i) {
            QAction* t = top[i];
            if (t->isSeparator())
                continue;
            if (t->objectName().isEmpty())
                t->setText(item(name + "Menu" + QString::number(i), t->text()));
            QMenu* menu = t->menu();
            if (!menu)
                continue;
            const QList<QAction*> subs = menu->actions();
            for (int j = 0; j < subs.size(); ++j) {
                QAction* a = subs[j];
                if (a->isSeparator() || !a->objectName().isEmpty())
                    continue;
                // The second entries of menus 0 and 2 share the key ending in "SubMenu1", but the
                // slots "SubMenu0/1" and "SubMenu2/1" keep their originals apart.
                a->setText(item(name + "SubMenu" + QString::number(j), a->text(),
                                QStringLiteral("SubMenu%1/%2").arg(i).arg(j)));
            }
        }
        return;
    }
    if (auto* d = qobject_cast<QFileDialog*>(w)) {
        d->setWindowTitle(item(name, d->windowTitle()));
        return;
    }
    if (IsForm(w) && w->isWindow()) {
        // The form's own name without its suffix is both section and key here. A form set inside
        // another widget is no window and falls through to the tests below.
        w->setWindowTitle(item(owner, w->windowTitle()));
        return;
    }
    if (auto* m = qobject_cast<QMenu*>(w)) {
        m->setTitle(item(name, m->title()));
        if (!m->menuAction()->toolTip().isEmpty() && m->menuAction()->toolTip() != QString(m->title()).remove('&'))
            m->menuAction()->setToolTip(item(hintKey, m->menuAction()->toolTip()));
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (auto* tb = qobject_cast<QToolButton*>(w); tb && tb->defaultAction())
            return; // the action carries the texts
        if (qobject_cast<QRadioButton*>(w) && isRadioGroup(w->parent()))
            return; // an item of its group
        b->setText(item(name, b->text()));
        hint(w);
        return;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(item(name, l->text()));
        hint(w);
        return;
    }
    // Both kinds of text box keep their line breaks as "/n" in the item.
    const auto plainText = [&](auto* m) {
        QString text = m->toPlainText();
        if (!text.isEmpty()) {
            // The two lines "One" and "Two" are looked up as "One/nTwo". The way back ignores
            // case, so "/N" in a file breaks the line too.
            text.replace('\n', QLatin1String("/n"));
            QString t = item(name, text);
            t.replace(QRegularExpression(QStringLiteral("/n"), QRegularExpression::CaseInsensitiveOption), QStringLiteral("\n"));
            m->setPlainText(t);
        }
        hint(w);
    };
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
        plainText(m);
        return;
    }
    if (auto* m = qobject_cast<QTextEdit*>(w)) {
        plainText(m);
        return;
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        const int selected = cb->currentIndex();
        for (int i = 0; i < cb->count(); ++i)
            cb->setItemText(i, item(name + QString::number(i), cb->itemText(i)));
        cb->setCurrentIndex(selected);
        hint(w);
        return;
    }
    if (auto* lw = qobject_cast<QListWidget*>(w)) {
        // A list that code fills and draws itself has no items to translate.
        if (lw->property("virtualList").toBool()) {
            hint(w);
            return;
        }
        const int selected = lw->currentRow();
        for (int i = 0; i < lw->count(); ++i)
            lw->item(i)->setText(item(name + QString::number(i), lw->item(i)->text()));
        lw->setCurrentRow(selected);
        hint(w);
        return;
    }
    if (auto* tw = qobject_cast<QTreeWidget*>(w)) {
        QTreeWidgetItem* header = tw->headerItem();
        for (int i = 0; header && i < header->columnCount(); ++i)
            header->setText(i, item(name + "Co" + QString::number(i), header->text(i)));
        for (int i = 0; i < tw->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = tw->topLevelItem(i);
            // In a widget named "List", row 3 has the key "List3" for its first column, while its
            // column 2 has "ListSub1", which all rows share. The slot "3/2" therefore keeps each
            // cell's original apart. Only top-level items are walked.
            it->setText(0, item(name + QString::number(i), it->text(0)));
            for (int j = 1; j < it->columnCount(); ++j)
                it->setText(j, item(name + "Sub" + QString::number(j - 1), it->text(j),
                                    QStringLiteral("%1/%2").arg(i).arg(j)));
        }
        hint(w);
        return;
    }
    if (auto* v = dynamic_cast<TValueListEditor*>(w)) {
        for (int i = 0; i < v->columnCount(); ++i)
            v->SetTitleCaption(i, item(name + "Tc" + QString::number(i), v->TitleCaption(i)));
        hint(w);
        return;
    }
    if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int i = 0; i < table->columnCount(); ++i)
            if (QTableWidgetItem* h = table->horizontalHeaderItem(i))
                h->setText(item(name + "Co" + QString::number(i), h->text()));
        for (int r = 0; r < table->rowCount(); ++r)
            for (int col = 0; col < table->columnCount(); ++col)
                if (QTableWidgetItem* it = table->item(r, col))
                    it->setText(item(col == 0 ? name + QString::number(r) : name + "Sub" + QString::number(col - 1),
                                     it->text(), QStringLiteral("%1/%2").arg(r).arg(col)));
        hint(w);
        return;
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(item(name, g->title()));
        if (isRadioGroup(g)) {
            // The group gives its buttons their texts by position; the button branch above skips
            // them, so that they are not translated under their own names as well.
            const QList<QRadioButton*> radios = radioItems(g);
            for (int i = 0; i < radios.size(); ++i)
                radios[i]->setText(item(name + QString::number(i), radios[i]->text()));
        }
        return;
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) {
            // Keyed by the page's object name, not its position, so tabs may be reordered without
            // touching the language files. A page without a name keeps its text.
            const QString page = tabs->widget(i)->objectName();
            if (page.isEmpty())
                continue;
            tabs->setTabText(i, item(page, tabs->tabText(i)));
            if (!tabs->tabToolTip(i).isEmpty())
                tabs->setTabToolTip(i, item(page + "hint", tabs->tabToolTip(i)));
        }
        return;
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < bar->count(); ++i)
            bar->setTabText(i, item(name + "Tab" + QString::number(i), bar->tabText(i)));
        hint(w);
        return;
    }
    // This test stands before the QLineEdit one, which handles no label. The label's texts have
    // keys of their own, ending in "Label" and "Labelhint".
    if (auto* le = dynamic_cast<TLabeledEdit*>(w)) {
        if (!le->text().isEmpty())
            le->setText(item(name, le->text()));
        hint(w);
        if (QLabel* label = le->EditLabel()) {
            label->setText(item(name + "Label", label->text()));
            if (!label->toolTip().isEmpty())
                label->setToolTip(item(name + "Labelhint", label->toolTip()));
        }
        return;
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (!e->text().isEmpty())
            e->setText(item(name, e->text()));
        hint(w);
        return;
    }
    if (qobject_cast<QAbstractSpinBox*>(w)) {
        hint(w);
        return;
    }
    if (auto* h = dynamic_cast<THeaderControl*>(w)) {
        for (int i = 0; i < h->SectionCount(); ++i)
            h->SetSectionText(i, item(name + "Sec" + QString::number(i), h->SectionText(i)));
        hint(w);
        return;
    }
    if (auto* p = dynamic_cast<TPanel*>(w)) {
        p->SetCaption(item(name, p->Caption()));
        hint(w);
        return;
    }
    // A plain control (a paint box, a bare frame): its hint. Frames of
    // their own are translated as sections, not as controls.
    const QMetaObject* kind = w->metaObject();
    // The comparison is exact: a subclass with a meta-object of its own does not match and gets no
    // hint here.
    if ((kind == &QWidget::staticMetaObject || kind == &QFrame::staticMetaObject) && !IsFrame(w))
        hint(w);
}

// ---- The process's translator ---------------------------------------------------

TTranslator& Translator()
{
    // Made at the first call, which reads the registry and loads the language file; later calls
    // return the same object.
    static TTranslator t;
    return t;
}

QString TranslateControlText(const QString& text, const QObject* control, const QString& key)
{
    if (!control)
        return text;
    // The control's object name is the section, so an unnamed control falls to "InfoFields".
    return Translator().Lookup(text, control->objectName(), key);
}

QString TranslateStr(const QString& text, const QString& section, const QString& key)
{
    return Translator().Lookup(text, section, key);
}

} // namespace tessivo
