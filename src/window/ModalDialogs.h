// How many modal dialogs (the file choosers, About, a message box) run their
// own loops now. Their callers expect the window as they left it when the
// loop returns, so what arrives meanwhile from outside waits or is refused.

#ifndef MODALDIALOGS_H
#define MODALDIALOGS_H

namespace ModalDialogs
{
// Starts counting, through the toolkit's modal hook; once is enough, and
// later calls do nothing. On the main thread.
void Count();
// The dialogs open now; 0 before Count.
int Open();
} // namespace ModalDialogs

#endif
