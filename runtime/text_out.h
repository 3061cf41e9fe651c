// Script text written to a stream (SAY, EXIT's message): in counted pieces,
// as a text may be hundreds of MiB.
#pragma once
#include <cstdio>

// The text and a line end; false when the call must stop (part of the text
// may be written then, and no line end).
bool text_put_line(FILE *out, const char *text);
