; The font and text libraries and the text module: their imports, the
; script globals they bind by name and the text functions. Include it after
; prelude_render.qasm.
;
; text_z: depth of texts written without one; text_flags: blit flags of
; every glyph. Alignments 0 to 8: top-left, top, top-right, left, centre,
; right, bottom-left, bottom, bottom-right.

.import "libfont"
.import "libtext"
.import "mod_text"

.global INT text_z = -256
.global INT text_flags

.sysfunc WRITE 1 "IIIIS"            ; font, x, y, alignment, text: text id
.sysfunc WRITE 1 "IIIIIS"           ; font, x, y, z, alignment, text
.sysfunc WRITE_INT 1 "IIIIP"        ; font, x, y, alignment, pointer to an int
.sysfunc WRITE_INT 1 "IIIIIP"
.sysfunc WRITE_FLOAT 1 "IIIIP"
.sysfunc WRITE_FLOAT 1 "IIIIIP"
.sysfunc WRITE_STRING 1 "IIIIP"
.sysfunc WRITE_STRING 1 "IIIIIP"
.sysfunc WRITE_VAR 1 "IIIIV++"
.sysfunc WRITE_VAR 1 "IIIIIV++"
.sysfunc MOVE_TEXT 1 "III"          ; id, x, y
.sysfunc MOVE_TEXT 1 "IIII"         ; id, x, y, z
.sysfunc DELETE_TEXT 1 "I"          ; id, 0 for all
.sysfunc WRITE_IN_MAP 1 "ISI"       ; font, text, alignment: graph code
.sysfunc TEXT_WIDTH 1 "IS"
.sysfunc TEXT_HEIGHT 1 "IS"
.sysfunc GET_TEXT_COLOR 1 ""
.sysfunc GET_TEXT_COLOR 1 "I"
.sysfunc SET_TEXT_COLOR 1 "I"
.sysfunc SET_TEXT_COLOR 1 "II"
