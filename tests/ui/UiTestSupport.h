#pragma once
// Helpers of the user-interface tests: one QApplication per test process, a
// program folder with the test language files and the user's guide, and a
// way to act on the modal dialog a routine is about to show.

#include <QString>
#include <functional>

class QWidget;

namespace tessivo::test {

// The process's QApplication (offscreen), made on first use.
void ensureApplication();

// A fresh program folder: "Lang/" with the test language files and flags,
// and "help/" with the shipped guide. Returns it with a trailing '/'.
QString makeProgramFolder();

// Lets routines show their dialogs (the tests answer them).
void allowDialogs();

// Runs action on the next modal dialog that appears (polling the event loop);
// the action must close it.
void whenModalShows(std::function<void(QWidget*)> action);
// The modal dialog showing now, if any.
QWidget* activeModal();

} // namespace tessivo::test
