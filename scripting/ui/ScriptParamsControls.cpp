/*
 * Turns a parameter description into live Qt controls inside a scroll box and reads the entered
 * values back. A build parses the description first, then replaces the box's content widget, which
 * owns both a record of the controls with their starting states and a helper that follows the
 * viewport's resizes. Later calls get no handle: they find the record again through object names,
 * so the names set in a build and those searched for must stay the same. Reading copies each
 * starting state and overwrites what the user can change.
 */
#include "scripting/ui/ScriptParamsControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace tessivo::scripting {

namespace {

constexpr const char* kContentName = "ScriptParamsContent";
constexpr int kListHeight = 97;

// The controls of a box and what they were built from; owned by the
// content widget, so that it goes with the controls.
class ParamsData : public QObject {
public:
    // dataOf searches for this exact object name; a different name here would make the later calls
    // see a box without controls.
    explicit ParamsData(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("ScriptParamsData")); }

    struct Control {
        // Turns null by itself when the widget is destroyed, so each reader tests it before use.
        QPointer<QWidget> widget;
        // Kept whole because ScriptParamsControlsState starts from a copy of it, which carries the
        // entries' data along with the values read from the widget.
        TScriptParamState initial;
        bool stretch = true; // anchored left, top and right
    };
    std::vector<Control> controls;
    // The y just below the last control, set at the end of a build. The content is at least this
    // high.
    int bottom = 0;
};

// Keeps the anchored controls as wide as the box allows, as the box resizes.
class WidthKeeper : public QObject {
public:
    // A child of the content, so a rebuild that deletes the content ends the resize handling too.
    WidthKeeper(QScrollArea* box, QWidget* content, ParamsData* data)
        : QObject(content), m_box(box), m_content(content), m_data(data)
    {
        box->viewport()->installEventFilter(this);
    }
    void apply()
    {
        if (!m_box || !m_content)
            return;
        const int width = m_box->viewport()->width();
        int bottom = std::max(m_data->bottom, 0);
        for (auto& c : m_data->controls) {
            if (!c.widget)
                continue;
            // Leaves 10 pixels on each side: a viewport 300 wide gives controls 280 wide. The
            // floor of 10 keeps the width positive in a very narrow box.
            if (c.stretch)
                c.widget->resize(std::max(width - 20, 10), c.widget->height());
            // Anchored to the bottom too: fills the box, never below its minimum.
            if (c.widget->property("anchorBottom").toBool()) {
                // With a viewport 400 high and the control at y 50, the height becomes 400 - 50 -
                // 3 = 347.
                const int h = std::max(c.widget->minimumHeight(), m_box->viewport()->height() - c.widget->y() - 3);
                c.widget->resize(c.widget->width(), h);
                // QRect::bottom() is the last pixel row inside the control, hence the + 1.
                bottom = std::max(bottom, c.widget->geometry().bottom() + 1);
            }
        }
        m_content->resize(width, bottom);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && m_box && watched == m_box->viewport())
            apply();
        // The event is only watched, so the viewport still handles its own resize.
        return false;
    }

private:
    QPointer<QScrollArea> m_box;
    QPointer<QWidget> m_content;
    ParamsData* m_data;
};

// Null for a null box, an empty box or a content widget that BuildScriptParamsControls did not
// make; callers take null as having no controls.
ParamsData* dataOf(const QScrollArea* box)
{
    QWidget* content = box ? box->widget() : nullptr;
    if (!content || content->objectName() != QLatin1String(kContentName))
        return nullptr;
    return content->findChild<ParamsData*>(QStringLiteral("ScriptParamsData"), Qt::FindDirectChildrenOnly);
}

QListWidget* makeCheckList(QWidget* content, const TScriptParam& p, int current)
{
    auto* list = new QListWidget(content);
    for (const TScriptParamEntry& e : p.Entries) {
        auto* item = new QListWidgetItem(e.Text, list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(e.Checked ? Qt::Checked : Qt::Unchecked);
    }
    if (current >= 0 && current < list->count())
        list->setCurrentRow(current);
    // Integral height: whole rows only.
    const int frame = list->frameWidth() * 2;
    // An empty list has no row hint and Qt answers -1; the floor of 1 keeps the division below
    // from dividing by zero or a negative number.
    const int row = std::max(list->sizeHintForRow(0), 1);
    // With a frame of 2 in all and rows of 17, (97 - 2) / 17 gives 5 rows and a list 5 * 17 + 2 =
    // 87 high.
    const int rows = std::max((kListHeight - frame) / row, 1);
    list->resize(list->width(), rows * row + frame);
    return list;
}

} // namespace

// The description is parsed before the box is touched, so a parse failure returns with the earlier
// controls still in place.
bool BuildScriptParamsControls(const QString& description, QScrollArea* box, std::function<void()> onChange)
{
    if (!box)
        return false;
    std::vector<TScriptParam> params;
    if (!ParseScriptParams(description, params))
        return false;
    // Has to run while the old content is still in the box, because the record is found through
    // it. takeWidget then hands the content's ownership back, so it must be deleted here.
    FreeScriptParamsControlsData(box);
    // Every earlier control goes with the old content.
    delete box->takeWidget();
    auto* content = new QWidget;
    content->setObjectName(QLatin1String(kContentName));
    auto* data = new ParamsData(content);
    box->setWidgetResizable(false);
    const int width = std::max(box->viewport()->width(), box->width());
    content->resize(width, 0);
    // Each control goes at y + 3, so starting at -3 puts the first label at the very top.
    int y = -3;
    const auto label = [&](const QString& text) {
        auto* l = new QLabel(content);
        // The description is outside input: its labels are never markup.
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        l->move(10, y + 3);
        l->resize(l->sizeHint());
        y = l->geometry().bottom() + 1;
    };
    const auto place = [&](QWidget* w, int top) {
        w->move(10, top);
        w->resize(std::max(width - 20, 10), w->height());
    };
    for (const TScriptParam& p : params) {
        ParamsData::Control c;
        c.initial = InitialScriptParamState(p);
        QWidget* w = nullptr;
        // Each case must set w, which is used after the switch without a test, and move y to just
        // below its control.
        switch (p.Kind) {
        case TScriptParamKind::Selector: {
            label(p.Label);
            auto* combo = new QComboBox(content);
            for (const TScriptParamEntry& e : p.Entries)
                combo->addItem(e.Text);
            // Set before the signal is connected, so that the starting choice is not reported as a
            // change.
            combo->setCurrentIndex(c.initial.Current);
            combo->resize(combo->sizeHint());
            place(combo, y + 3);
            if (onChange)
                QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [onChange] { onChange(); });
            w = combo;
            y = combo->geometry().bottom() + 1;
            break;
        }
        case TScriptParamKind::List:
        case TScriptParamKind::CheckList: {
            label(p.Label);
            QListWidget* list = makeCheckList(content, p, p.Kind == TScriptParamKind::List ? c.initial.Initial : -1);
            const int top = y + 3;
            place(list, top);
            if (onChange)
                QObject::connect(list, &QListWidget::itemChanged, list, [onChange] { onChange(); });
            w = list;
            y = top + list->viewport()->height() + 3;
            // The viewport is sized once shown; before that its height is the
            // list's less its frame.
            if (!list->isVisible())
                y = top + list->height() - 2 * list->frameWidth() + 3;
            break;
        }
        case TScriptParamKind::CheckBox: {
            // Only a check box that comes first meets a negative y, as it has no label above it;
            // its top is then 3 instead of 0.
            if (y < 0)
                y = 0;
            auto* check = new QCheckBox(p.Caption, content);
            check->setChecked(c.initial.BoxChecked);
            check->resize(check->sizeHint());
            check->move(10, y + 3);
            // Keeps the width of its caption; the width keeper leaves it alone.
            c.stretch = false;
            if (onChange)
                QObject::connect(check, &QCheckBox::clicked, check, [onChange] { onChange(); });
            w = check;
            y = check->geometry().bottom() + 1;
            break;
        }
        case TScriptParamKind::Edit: {
            label(p.Label);
            auto* edit = new QLineEdit(p.Default, content);
            edit->resize(edit->sizeHint());
            place(edit, y + 3);
            if (onChange)
                QObject::connect(edit, &QLineEdit::textChanged, edit, [onChange] { onChange(); });
            w = edit;
            y = edit->geometry().bottom() + 1;
            break;
        }
        }
        // The parameter's name is the control's hint, never shown.
        w->setObjectName(p.Name);
        c.widget = w;
        data->controls.push_back(std::move(c));
    }
    // Must be stored before keeper->apply() below, which reads it for the content's height.
    data->bottom = y;
    content->resize(width, std::max(y, 0));
    box->setWidget(content);
    auto* keeper = new WidthKeeper(box, content, data);
    keeper->apply();
    box->setProperty("tag", data->controls.empty() ? 0 : y);
    return !data->controls.empty();
}

// Empties the data but keeps the entries themselves, so their count still matches the list rows
// and the states can still be read afterwards.
void FreeScriptParamsControlsData(QScrollArea* box)
{
    if (ParamsData* data = dataOf(box))
        for (auto& c : data->controls)
            for (TScriptParamEntry& e : c.initial.Entries)
                e.Data = TStringNameValueObject();
}

// A control that has been destroyed is left out, so the result can be shorter than the number of
// controls built.
std::vector<TScriptParamState> ScriptParamsControlsState(const QScrollArea* box)
{
    std::vector<TScriptParamState> states;
    ParamsData* data = dataOf(box);
    if (!data)
        return states;
    for (const auto& c : data->controls) {
        if (!c.widget)
            continue;
        TScriptParamState s = c.initial;
        if (auto* combo = qobject_cast<QComboBox*>(c.widget.data())) {
            s.Current = combo->currentIndex();
        } else if (auto* list = qobject_cast<QListWidget*>(c.widget.data())) {
            // Row i belongs to entry i, as the list was filled in entry order; both counts are
            // tested so that a changed list cannot index past the entries.
            for (int i = 0; i < list->count() && static_cast<std::size_t>(i) < s.Entries.size(); ++i)
                s.Entries[static_cast<std::size_t>(i)].Checked = list->item(i)->checkState() == Qt::Checked;
            s.Current = list->currentRow();
        } else if (auto* check = qobject_cast<QCheckBox*>(c.widget.data())) {
            s.BoxChecked = check->isChecked();
        } else if (auto* edit = qobject_cast<QLineEdit*>(c.widget.data())) {
            s.Text = edit->text();
        }
        states.push_back(std::move(s));
    }
    return states;
}

QString GetScriptParamsValues(const QString& prefix, const QScrollArea* box, bool allValues, bool canceled)
{
    // The vector argument selects another overload, so this is no recursion.
    return GetScriptParamsValues(prefix, ScriptParamsControlsState(box), allValues, canceled);
}

int ScriptParamsContentBottom(const QScrollArea* box)
{
    const ParamsData* data = dataOf(box);
    return data && !data->controls.empty() ? data->bottom : 0;
}

} // namespace tessivo::scripting
