// The batch on camera photos beside two well-known command-line resizers,
// side by side in one run: time and peak memory (of the whole process tree:
// the program and its decoding helpers).

#ifndef BATCH_COMPARISON_H
#define BATCH_COMPARISON_H

#include <wx/string.h>

// Makes count 12-megapixel photos in folder and prints the figures, the
// median of reps runs of each tool.
void CompareBatch(const wxString& folder, int count, int reps);

#endif
