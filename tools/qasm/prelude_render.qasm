; The graphics libraries and the video module: their imports, the script
; variables they bind by name and the video functions. Include it after
; prelude.qasm.
;
; graph_mode: mode bits (0x100 2x scaling, 0x200 full screen, ...);
; scale_mode: 2x scaler (0 none, 1 Scale2x, 2 hq2x, 3 scanlines, 4 doubling);
; scale_resolution: output size as width * 10000 + height, -1 off.

.import "libgrbase"
.import "libvideo"
.import "libblit"
.import "librender"
.import "mod_video"

.const MODE_16BITS 0x10
.const MODE_32BITS 0x20
.const MODE_2XSCALE 0x100
.const MODE_FULLSCREEN 0x200

; libgrbase, libvideo
.global INT alpha_steps = 16
.global INT graph_mode
.global INT scale_mode
.global INT full_screen
.global INT scale_resolution = -1
.global INT scale_resolution_aspectratio
.global INT scale_resolution_orientation

; librender: frame statistics, composition modes and the fade state
.global INT fps
.global INT speed_gauge
.global FLOAT frame_time
.global INT restore_type
.global INT dump_type
.global INT fading

; What the render library keeps of each process's last drawn state.
.struct RENDER_SAVED
    INT x
    INT y
    INT z
    INT file
    INT graph
    INT size
    INT angle
    INT flags
    INT alpha
    INT palette
    INT size_x
    INT size_y
    INT blendop
    INT xgraph
    INT centerx
    INT centery
.end
.struct RENDER_RESERVED
    INT object_id
    INT graph_ptr
    INT xgraph_flags
    RENDER_SAVED _saved_
.end

; The drawing locals of every process.
.local INT ctype
.local INT cnumber
.local INT x
.local INT y
.local INT z
.local INT file
.local INT graph
.local INT size = 100
.local INT angle
.local INT flags
.local INT alpha = 255
.local INT palette
.local INT region
.local INT resolution
.local INT size_x = 100
.local INT size_y = 100
.local INT blendop
.local INT xgraph
.local RENDER_RESERVED _render_reserved_

.sysfunc SET_MODE 1 "I"             ; width * 10000 + height
.sysfunc SET_MODE 1 "II"            ; width, height
.sysfunc SET_MODE 1 "III"           ; width, height, depth
.sysfunc SET_MODE 1 "IIII"          ; width, height, depth, mode bits
.sysfunc SET_FPS 1 "II"             ; frames per second (0 unpaced), most frames skipped
.sysfunc MODE_IS_OK 1 "IIII"
