// The reader's outline model (one JSON line; exit 0, 1 bad arguments, 2 a
// failure named on standard error):
//   outline-model FILE [--password P]
//     The whole outline as the reader reads it: {"items":[{"title",
//     "color":"#rrggbb"|null,"bold","italic","open","count","actions":[
//     {"type","kind","page","view","params","text","newWindow"}...],
//     "kids":[...]}...]}. count is the signed number of items an item
//     shows below it (negative when closed, 0 for a leaf); actions are the
//     item's chain in order, type the /S name ("GoTo" for a bare /Dest).
//   outline-edit FILE OUT OP... [--password P]
//     Runs the operations in order on items named by paths of child
//     indexes ("0/2"; "" is the top), saves a copy to OUT and prints the
//     outline read back from OUT as above with "saved" and "errors".
//     Operations: title PATH TEXT | color PATH #rrggbb|none |
//     style PATH bold|italic|bold,italic|none | open PATH | close PATH |
//     move PATH PARENT INDEX | delete PATH | add PARENT TITLE | edit PATH,
//     then act-add TYPE JSON | act-set I JSON | act-del I | act-up I |
//     act-down I | commit. JSON takes "page", "view", "params" (four
//     numbers or nulls), "text", "newWindow" and, for act-set, "type".

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pdf/PdfOutline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <mutex>

namespace {

using namespace tessivo::reader;
using tessivo::imaging::Pdfium;
using EngineGuard = std::lock_guard<tessivo::imaging::PdfiumLockType>;

// Fills in the action's link on first use, then turns it into one JSON record. Type is used
// directly as an index into ActionTypeNames, so it must be one that the table covers.
QJsonObject actionJson(TPDFiumAction& action)
{
    // The link is read once and cached in the action. When the read fails LinkLoaded stays false,
    // which is why page below is printed as -1 instead of whatever PageIndex holds.
    if (!action.LinkLoaded)
        action.LinkLoaded = action.ReadLink(action.Link);
    const TPDFLink& link = action.Link;
    QJsonArray params;
    // A parameter that is not set is printed as null, so it can be told from one set to 0. The
    // array has four entries whatever the view.
    for (size_t i = 0; i < 4; ++i)
        params.append(link.HasParam[i] ? QJsonValue(double(link.Params[i])) : QJsonValue());
    return {{"type", QLatin1String(ActionTypeNames[action.Type])},
            {"kind", int(link.Kind)},
            {"page", action.LinkLoaded ? link.PageIndex : -1},
            {"view", link.ViewKind},
            {"params", params},
            {"text", link.Text},
            {"newWindow", link.NewWindow}};
}

// The chain depth first, each action before its sub-actions.
void appendChain(TPDFiumAction* action, QJsonArray& out, QSet<const void*>& seen)
{
    // The set of handles stops a chain that loops back on itself and prints an action reachable by
    // two ways just once. Actions without a handle cannot be recognised this way, so they are
    // never skipped.
    if (!action || (action->Handle && seen.contains(action->Handle)))
        return;
    seen.insert(action->Handle);
    out.append(actionJson(*action));
    const int count = action->GetSubActionCount();
    for (int i = 0; i < count; ++i)
        appendChain(action->GetSubAction(i), out, seen);
}

// Items an item shows below it when open.
int visibleBelow(TBookmark& item)
{
    // Closed kids count themselves but nothing under them. With one open kid that has three leaves
    // and one closed kid that has two, the total is (1 + 3) + (1 + 0) = 5. Whether the item itself
    // is open plays no part; the caller puts the sign on.
    int total = 0;
    TBookmarks* kids = item.GetChildren();
    for (int i = 0; i < kids->Count(); ++i) {
        TBookmark& kid = *kids->Items(i);
        const int below = visibleBelow(kid);
        total += 1 + (kid.GetExpanded() ? below : 0);
    }
    return total;
}

QJsonArray itemsJson(TBookmark& parent)
{
    QJsonArray items;
    TBookmarks* kids = parent.GetChildren();
    for (int i = 0; i < kids->Count(); ++i) {
        // The cast is unchecked: it relies on the tree of a PDF handler holding TPDFiumBookmark
        // items throughout.
        auto& item = static_cast<TPDFiumBookmark&>(*kids->Items(i));
        QJsonArray actions;
        // A fresh set for each item, so an action shared by two items is printed under both.
        QSet<const void*> seen;
        appendChain(item.GetAction(), actions, seen);
        const QJsonArray sub = itemsJson(item);
        const int below = visibleBelow(item);
        const std::uint32_t c = item.GetColor();
        // The colour keeps red in the lowest byte, so the bytes are printed from the low end up:
        // 0x0080FF becomes "#ff8000". Zero stands for no colour and is printed as null, so an
        // explicit black looks the same as none.
        const QJsonValue color =
            c ? QJsonValue(QStringLiteral("#%1%2%3")
                               .arg(c & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg((c >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg((c >> 16) & 0xFF, 2, 16, QLatin1Char('0')))
              : QJsonValue();
        // The sign of count comes from the open state: five visible items give 5 when the item is
        // open and -5 when it is closed. A leaf gives 0 either way.
        items.append(QJsonObject{{"title", item.GetTitle()},
                                 {"color", color},
                                 {"bold", (item.GetStyle() & BookmarkBold) != 0},
                                 {"italic", (item.GetStyle() & BookmarkItalic) != 0},
                                 {"open", item.GetExpanded()},
                                 {"count", sub.isEmpty() ? 0 : item.GetExpanded() ? below : -below},
                                 {"actions", actions},
                                 {"kids", sub}});
    }
    return items;
}

// Reports a failure itself with code 2 and returns false, so callers just return 2 and print
// nothing more. The handler comes from the session, so the session has to stay in scope as long as
// the handler is used.
bool openSession(tessivo::probe::TReaderSession& session, const QString& file, const tessivo::probe::Args& args,
                 TPDFDocumentHandler*& handler)
{
    QString error;
    if (!session.Open(file, args.values(QStringLiteral("password")), false, false, error)) {
        tessivo::probe::fail(error, 2);
        return false;
    }
    // A file that is not a PDF gets another kind of handler, the cast then gives null, and it is
    // reported like a document that failed to load.
    handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
    if (!handler || !handler->Loaded) {
        tessivo::probe::fail(QStringLiteral("The document cannot be opened: %1").arg(session.OpenErrorText()), 2);
        return false;
    }
    return true;
}

int runOutlineModel(const tessivo::probe::Args& args)
{
    tessivo::probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;
    if (!openSession(session, args.positional[0], args, handler))
        return 2;
    // A document without an outline root is no failure here: it prints an empty items array and
    // succeeds, whereas outline-edit refuses it.
    TPDFiumBookmark* root = handler->GetOutlineRoot();
    tessivo::probe::printJson({{"items", root ? itemsJson(*root) : QJsonArray()}});
    return tessivo::probe::Ok;
}

// ---- outline-edit ---------------------------------------------------------------------------------

struct Editor {
    // Both references point into the open session, so an Editor must not outlive it. The structure
    // changes below go to the engine first and to the tree in memory second, so a refusal by the
    // engine leaves the tree as it was.
    TPDFDocumentHandler& handler;
    TPDFiumBookmark& root;
    QStringList errors;

    // Walks down from the root one index at a time: "0/2" is the third child of the first top
    // item. Empty parts are skipped, so "" gives the root itself. A part that is not a number or
    // is out of range gives null. Paths are resolved against the tree as it is now, so an earlier
    // move or delete shifts the indexes that later operations must use.
    TPDFiumBookmark* find(const QString& path)
    {
        TBookmark* item = &root;
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int index = part.toInt(&ok);
            TBookmarks* kids = item->GetChildren();
            if (!ok || index < 0 || index >= kids->Count())
                return nullptr;
            item = kids->Items(index);
        }
        return static_cast<TPDFiumBookmark*>(item);
    }

    FPDF_DOCUMENT document() const { return handler.Document()->Document; }

    bool move(TPDFiumBookmark& item, TPDFiumBookmark& parent, int index)
    {
        bool ok = false;
        {
            // The engine lock is held for the engine call alone; the inner block releases it
            // before the tree is touched. The same pattern is used in remove and add.
            EngineGuard guard(tessivo::imaging::PdfiumLock());
            ok = Pdfium.FPDFBookmark_Move(item.Handle, document(), parent.Handle, index) != 0;
        }
        if (!ok)
            return false;
        auto* from = static_cast<TPDFiumBookmark*>(item.Parent);
        // Extract hands over ownership, so the item with everything below it lives in held until
        // the new parent takes it. Within one parent the index therefore counts the remaining
        // siblings: A of A, B, C moved to 1 gives B, A, C.
        std::unique_ptr<TBookmark> held = from->GetChildren()->Extract(&item);
        // The old parent may have lost its last child, and its flag has to follow.
        from->HasChildrenFlag = from->GetChildren()->Count() > 0;
        parent.InsertChild(index, std::move(held));
        // The engine opened a parent that had no children.
        parent.Load();
        return true;
    }

    // The item must have a parent, as Parent is used without a check; the caller keeps the root
    // out. The item's handle is needed for the engine call, so the tree lets go of the item last,
    // and it must not be used after that.
    bool remove(TPDFiumBookmark& item)
    {
        bool ok = false;
        {
            EngineGuard guard(tessivo::imaging::PdfiumLock());
            ok = Pdfium.FPDFBookmark_Delete(document(), item.Handle) != 0;
        }
        if (ok)
            item.Parent->RemoveChild(&item);
        return ok;
    }

    TPDFiumBookmark* add(TPDFiumBookmark& parent, const QString& title)
    {
        // Called for its effect, the result is dropped. The list of children has to be there
        // before the engine gets the new item; a list first read afterwards could already contain
        // it, and AddChild would then put it in twice.
        parent.GetChildren();
        FPDF_BOOKMARK handle = nullptr;
        {
            EngineGuard guard(tessivo::imaging::PdfiumLock());
            handle = Pdfium.FPDFBookmark_AddChild(document(), parent.Handle, nullptr);
        }
        if (!handle)
            return nullptr;
        auto item = std::make_unique<TPDFiumBookmark>(document(), &parent, handle);
        // The plain pointer is taken before the move, because item is empty once the parent owns
        // the new bookmark.
        TPDFiumBookmark* added = item.get();
        parent.AddChild(std::move(item));
        added->SetTitle(title);
        return added;
    }
};

// Changes just the fields whose keys are present, so act-set can alter one value and keep the
// rest. Text that is not valid JSON arrives as an empty object and leaves everything but the kind
// alone.
void applyJson(TPDFiumAction& action, const QJsonObject& o)
{
    // The existing link is read before it is changed, so that fields without a key keep their
    // values. The flag ends up true whatever ReadLink returns, which keeps a later read from
    // overwriting the values set here.
    if (!action.LinkLoaded)
        action.LinkLoaded = action.ReadLink(action.Link) || true;
    TPDFLink& link = action.Link;
    if (o.contains("type"))
        action.Type = ActionTypeOfName(o["type"].toString().toLatin1());
    if (o.contains("page"))
        link.PageIndex = o["page"].toInt();
    if (o.contains("view"))
        link.ViewKind = o["view"].toInt();
    if (o.contains("params")) {
        const QJsonArray params = o["params"].toArray();
        // All four parameters are replaced together. [null, 700] sets the second to 700 and marks
        // the other three as absent with value 0, since a null and a missing entry are treated
        // alike.
        for (int i = 0; i < 4; ++i) {
            link.HasParam[size_t(i)] = i < params.size() && params[i].isDouble();
            link.Params[size_t(i)] = link.HasParam[size_t(i)] ? float(params[i].toDouble()) : 0.0f;
        }
    }
    if (o.contains("text"))
        link.Text = o["text"].toString();
    if (o.contains("newWindow"))
        link.NewWindow = o["newWindow"].toBool();
    // The kind follows the type, as the editor sets it.
    switch (action.Type) {
    // This runs even when the JSON has no type, so the kind always matches the action's current
    // type. A type not listed gets kind 0.
    case 1:
        link.Kind = 1;
        break;
    case 2:
        link.Kind = 2;
        break;
    case 5:
        link.Kind = 4;
        break;
    case 7:
        link.Kind = 3;
        break;
    case 11:
        link.Kind = 5;
        break;
    default:
        link.Kind = 0;
        break;
    }
}

// Operations are read from one flat list of words. A refused operation is noted in errors and the
// next one still runs, and the command can end with exit code 0; an unknown word or too few
// arguments stops everything before OUT is written.
int runOutlineEdit(const tessivo::probe::Args& args)
{
    tessivo::probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;
    if (!openSession(session, args.positional[0], args, handler))
        return 2;
    TPDFiumBookmark* root = handler->GetOutlineRoot();
    if (!root)
        return tessivo::probe::fail(QStringLiteral("The document has no outline root"), 2);
    Editor editor{*handler, *root, {}};
    // One helper serves all the act- operations: edit loads an item into it, they change its list
    // of actions, and commit writes the list back. No commit is made on its own after the last
    // operation.
    TPDFiumBookmarkEditHelper& helper = *handler->GetBookmarkEditHelper();
    const QStringList ops = args.positional.mid(2);
    // True when count words follow the operation: "title 0 Intro" at position 0 of 3 words needs
    // 2, and 0 + 2 < 3 holds. Each branch then skips its arguments, and the loop's own step moves
    // on to the next operation.
    const auto need = [&](int at, int count) { return at + count < ops.size(); };
    for (int at = 0; at < ops.size(); ++at) {
        const QString op = ops[at];
        const auto bad = [&](const QString& why) {
            editor.errors << QStringLiteral("%1: %2").arg(op, why);
        };
        const auto item = [&](int offset) { return editor.find(ops.value(at + offset)); };
        // Text that is not a number becomes -1, so the callers' test for a negative index catches
        // both cases.
        const auto number = [&](int offset) {
            bool ok = false;
            const int n = ops.value(at + offset).toInt(&ok);
            return ok ? n : -1;
        };
        if (op == QLatin1String("title") && need(at, 2)) {
            TPDFiumBookmark* b = item(1);
            if (!b || !b->SetTitle(ops[at + 2]))
                bad(QStringLiteral("refused"));
            at += 2;
        } else if (op == QLatin1String("color") && need(at, 2)) {
            TPDFiumBookmark* b = item(1);
            const QString text = ops[at + 2];
            std::uint32_t color = 0;
            // Turns #rrggbb into the red-lowest order that itemsJson prints from: "#ff8000"
            // becomes 0x0080FF. Any text not of this shape, "none" included, leaves 0 and so
            // clears the colour.
            if (text.startsWith(u'#') && text.size() == 7) {
                const uint rgb = text.mid(1).toUInt(nullptr, 16);
                color = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
            }
            if (!b || !b->SetColor(color))
                bad(QStringLiteral("refused"));
            at += 2;
        } else if (op == QLatin1String("style") && need(at, 2)) {
            TPDFiumBookmark* b = item(1);
            const QStringList parts = ops[at + 2].split(u',');
            const int style = (parts.contains(QStringLiteral("bold")) ? BookmarkBold : 0) |
                              (parts.contains(QStringLiteral("italic")) ? BookmarkItalic : 0);
            // SetStyle returns a style, and a result other than the one asked for counts as a
            // refusal. Words other than bold and italic are ignored, so "none" gives 0.
            if (!b || b->SetStyle(style) != style)
                bad(QStringLiteral("refused"));
            at += 2;
        } else if ((op == QLatin1String("open") || op == QLatin1String("close")) && need(at, 1)) {
            TPDFiumBookmark* b = item(1);
            if (!b)
                bad(QStringLiteral("no such item"));
            else
                b->SetExpanded(op == QLatin1String("open"));
            at += 1;
        } else if (op == QLatin1String("move") && need(at, 3)) {
            TPDFiumBookmark* b = item(1);
            TPDFiumBookmark* parent = item(2);
            const int index = number(3);
            // The root cannot be moved, but it may be the new parent, given as an empty path.
            if (!b || !parent || b == root || index < 0 || !editor.move(*b, *parent, index))
                bad(QStringLiteral("refused"));
            at += 3;
        } else if (op == QLatin1String("delete") && need(at, 1)) {
            TPDFiumBookmark* b = item(1);
            if (!b || b == root || !editor.remove(*b))
                bad(QStringLiteral("refused"));
            at += 1;
        } else if (op == QLatin1String("add") && need(at, 2)) {
            TPDFiumBookmark* parent = item(1);
            if (!parent || !editor.add(*parent, ops[at + 2]))
                bad(QStringLiteral("refused"));
            at += 2;
        } else if (op == QLatin1String("edit") && need(at, 1)) {
            TPDFiumBookmark* b = item(1);
            if (!b || b == root)
                bad(QStringLiteral("no such item"));
            else
                helper.BeginEdit(b);
            at += 1;
        } else if (op == QLatin1String("act-add") && need(at, 2)) {
            const int type = ActionTypeOfName(ops[at + 1].toLatin1());
            const QJsonObject o = QJsonDocument::fromJson(ops[at + 2].toUtf8()).object();
            if (!helper.Bookmark || type == 0) {
                bad(QStringLiteral("no edit or an unknown type"));
            } else {
                // The new action is created with the current last one of the chain as its
                // predecessor, or null when the chain is empty.
                TPDFiumAction* last = helper.Actions.empty() ? nullptr : helper.Actions.back().get();
                auto action = TPDFiumAction::Create(editor.document(), last, nullptr, false);
                action->Type = type;
                // Set before applyJson, which would otherwise try to read a link for an action
                // that has none yet.
                action->LinkLoaded = true;
                applyJson(*action, o);
                helper.AddAction(action);
            }
            at += 2;
        } else if ((op == QLatin1String("act-set")) && need(at, 2)) {
            const int index = number(1);
            // Without an edit under way the list has no actions to name, so the range test also
            // covers that case.
            if (index < 0 || index >= int(helper.Actions.size()))
                bad(QStringLiteral("no such action"));
            else
                applyJson(*helper.Actions[size_t(index)], QJsonDocument::fromJson(ops[at + 2].toUtf8()).object());
            at += 2;
        } else if ((op == QLatin1String("act-del") || op == QLatin1String("act-up") ||
                    op == QLatin1String("act-down")) &&
                   need(at, 1)) {
            const int index = number(1);
            if (index < 0 || index >= int(helper.Actions.size())) {
                bad(QStringLiteral("no such action"));
            } else {
                TPDFiumAction* action = helper.Actions[size_t(index)].get();
                if (op == QLatin1String("act-del"))
                    helper.DeleteAction(action);
                else if (op == QLatin1String("act-up"))
                    helper.MoveActionUp(action);
                else
                    helper.MoveActionDown(action);
            }
            at += 1;
        } else if (op == QLatin1String("commit")) {
            QStringList failures;
            // An unchanged edit is not written at all. The helper is cleared whether the commit
            // worked or not, so further changes to actions need a new edit.
            if (!helper.Bookmark)
                bad(QStringLiteral("no edit"));
            else if (helper.IsModified() && !helper.Commit(failures))
                editor.errors += failures;
            helper.Clear();
        } else {
            return tessivo::probe::fail(QStringLiteral("Unknown operation or missing arguments: %1").arg(op), 1);
        }
    }
    QString error;
    const bool saved = handler->SaveCopy(args.positional[1], error);
    if (!saved)
        editor.errors << error;
    QJsonArray items;
    if (saved) {
        // The copy is opened in a session of its own, with the same passwords, so the printed
        // outline is what OUT really holds and not the tree in memory. If OUT cannot be opened
        // again, the command ends with 2 and prints no record.
        tessivo::probe::TReaderSession readBack;
        TPDFDocumentHandler* back = nullptr;
        if (!openSession(readBack, args.positional[1], args, back))
            return 2;
        if (TPDFiumBookmark* backRoot = back->GetOutlineRoot())
            items = itemsJson(*backRoot);
    }
    // A failed save still prints a record, with no items, saved false and the reason last in
    // errors.
    tessivo::probe::printJson(
        {{"items", items}, {"saved", saved}, {"errors", QJsonArray::fromStringList(editor.errors)}});
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"outline-model", "outline-model FILE [--password P]", runOutlineModel, 1, 1, {}, true});
// At least three words are required, FILE, OUT and one operation; -1 leaves the number of further
// words open.
TESSIVO_PROBE_COMMAND({"outline-edit", "outline-edit FILE OUT OP... [--password P]", runOutlineEdit, 3, -1, {}, true});
