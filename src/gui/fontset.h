// Font sets for the locale's text. In a multibyte locale (UTF-8) a Motif widget that draws with a plain
// font shows each byte of a character beyond ASCII as a character of its own: "café" typed shows as
// "cafÃ©". FONTSETuse makes a widget draw through a font set made from its own font instead, so that the
// locale's text is converted to the characters of that font (and of fonts of the same size for the
// characters it lacks). Every widget of the framework that shows text the reader may have typed (text
// controls, lists, selection boxes, labels, menu items) and the message boxes call it.
//
// Decisions kept here:
// - Nothing changes in a single-byte locale, for a widget that already draws through a font set, or for one
//   whose font has no name to make a set from; a set the server cannot make leaves the widget as it was.
// - A widget is given a set once: calling again does nothing.
// - Widgets whose fonts make the same set on one display share it (making one loads a dozen fonts, and a
//   window has many fields and lists); the set is freed with the last widget that draws through it.
#ifndef TAVORIN_GUI_FONTSET_H
#define TAVORIN_GUI_FONTSET_H

#include <X11/Intrinsic.h>
#include <stddef.h>

#include <string>

// The base font list of a font set for the font named by an XLFD name: the name itself first, then, for
// the character sets it lacks, any medium upright font of the same pixel size (the name alone when its
// pixel size is not given).
std::string FONTSETpattern(const std::string& name);

// Makes the widget (or gadget) draw its default text through a font set made from the font it draws
// with, in a multibyte locale only; see above.
void FONTSETuse(Widget w);

// Whether the widget draws its default text through a font set.
bool FONTSETinUse(Widget w);

// In a multibyte locale, makes a shell give its title and icon name to the window manager in the locale's
// encoding (converted to compound text where they need it) instead of as Latin-1 bytes, which shows a note
// named "café" as "cafÃ©" in its window's title bar; the present title and icon name are given again so.
// Nothing changes in a single-byte locale or for a widget that is no window-manager shell.
void FONTSETlocaleTitle(Widget shell);

// The number of font sets held for widgets now (for tests).
size_t _FONTSETcount();

#endif
