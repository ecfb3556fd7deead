; DOORREAD.COM: reads a configuration file the way the door does and
; opens the files that it names, all through DOS (INT 21h), so that a run
; under a real DOS shows what the door finds.
;
;   DOORREAD NAME
;
; NAME is opened as given.  The file is read as a DOS text stream: CR
; bytes are dropped, a Ctrl-Z ends the data, LF ends a line; the first
; nine lines are the settings (missing ones are empty).  Printed, each
; line ending in CR LF:
;   CONFIG NAME OK                  or CONFIG NAME ERROR n (then nothing more)
;   LINE 1: text ... LINE 9: text   the lines as read
;   OPEN <line 9>ALIAS.IN OK: first line of the file   or ... ERROR n
;   OPEN <line 9>ALIAS.OUT ...
;   OPEN <line 2>\PCBOARD.SYS ...   (DOOR.SYS unless line 1 is PCB; no
;                                   backslash added after one or a colon)
; n is DOS's error code (2 file not found, 3 path not found, 5 access
; denied).

        cpu 8086
        org 100h

line_size equ 256               ; room for one line, its NUL included
data_size equ 8192              ; the most of the file that is read

start:
        cld
        ; The lines start empty: DOS leaves the memory past the program
        ; as it was.
        mov di, lines
        mov cx, 9 * line_size
        xor al, al
        rep stosb
        ; The name: the first word of the command tail (PSP 80h: its
        ; length, then the text, ended by CR).
        mov si, 81h
        mov bl, [80h]
        xor bh, bh
        mov byte [si+bx], 0
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, 9
        je .skip
        dec si
        mov [config_name], si
.word:  lodsb
        cmp al, ' '
        je .word_end
        cmp al, 9
        je .word_end
        or al, al
        jnz .word
.word_end:
        mov byte [si-1], 0
        mov bx, [config_name]
        cmp byte [bx], 0
        jne read_config
        mov si, usage
        call print
        mov ax, 4C02h
        int 21h

read_config:
        mov si, config_text
        call print
        mov si, [config_name]
        call print
        mov dx, [config_name]
        mov ax, 3D00h           ; open, read only
        int 21h
        jnc .opened
        call print_error
        mov ax, 4C01h
        int 21h
.opened:
        mov [handle], ax
        mov si, ok_text
        call print
        call new_line
        ; Read to the end of the file or of the buffer.
        mov word [data_len], 0
.read:  mov cx, data_size
        sub cx, [data_len]
        jz .read_done
        mov dx, data
        add dx, [data_len]
        mov bx, [handle]
        mov ah, 3Fh
        int 21h
        jc .read_done
        or ax, ax
        jz .read_done
        add [data_len], ax
        jmp .read
.read_done:
        mov bx, [handle]
        mov ah, 3Eh
        int 21h

        ; Split into lines: CR dropped, Ctrl-Z ends the data.
        mov si, data
        mov cx, [data_len]
        mov di, lines
        xor dx, dx              ; characters in the line being filled
        xor bx, bx              ; lines finished
.split: jcxz .split_end
        lodsb
        dec cx
        cmp al, 1Ah
        je .split_end
        cmp al, 0Dh
        je .split
        cmp al, 0Ah
        je .line_end
        cmp dx, line_size - 1
        jae .split              ; longer than a line holds: the rest dropped
        stosb
        inc dx
        jmp .split
.line_end:
        mov byte [di], 0
        inc bx
        cmp bx, 9
        jae .split_end
        mov ax, bx
        mov di, line_size
        push dx
        mul di
        pop dx
        mov di, lines
        add di, ax
        xor dx, dx
        jmp .split
.split_end:
        mov byte [di], 0        ; the last line, ended by the end of the data

        ; The nine lines as read.
        mov byte [line_no], '1'
        mov bx, lines
.show:  mov si, line_text
        call print
        mov al, [line_no]
        call print_char
        mov si, colon_text
        call print
        mov si, bx
        call print
        call new_line
        add bx, line_size
        inc byte [line_no]
        cmp byte [line_no], '9'
        jbe .show

        ; The alias files: line 9 followed by the name.
        mov si, lines + 8 * line_size
        mov di, path
        call copy
        mov si, alias_in
        call copy
        call try_open
        mov si, lines + 8 * line_size
        mov di, path
        call copy
        mov si, alias_out
        call copy
        call try_open

        ; The drop file in the directory of line 2.
        mov si, lines + 1 * line_size
        mov di, path
        call copy
        cmp di, path
        je .no_separator
        mov al, [di-1]
        cmp al, '\'
        je .no_separator
        cmp al, ':'
        je .no_separator
        mov al, '\'
        stosb
.no_separator:
        mov si, door_sys
        cmp word [lines], 'PC'
        jne .drop_name
        cmp word [lines + 2], 'B'     ; "B" and its NUL
        jne .drop_name
        mov si, pcboard_sys
.drop_name:
        call copy
        call try_open

        mov ax, 4C00h
        int 21h

; Copies the NUL-ended text at SI to DI, NUL included; DI is left on the
; NUL, so that a next copy appends.
copy:   lodsb
        stosb
        or al, al
        jnz copy
        dec di
        ret

; "OPEN <path> OK: <its first line>" or "OPEN <path> ERROR n".
try_open:
        mov si, open_text
        call print
        mov si, path
        call print
        mov dx, path
        mov ax, 3D00h
        int 21h
        jnc .opened
        jmp print_error
.opened:
        mov [handle], ax
        mov si, ok_text
        call print
        mov si, colon_text
        call print
        mov dx, data
        mov cx, 80
        mov bx, [handle]
        mov ah, 3Fh
        int 21h
        jnc .got
        xor ax, ax
.got:   mov cx, ax
        mov si, data
.first: jcxz .shown
        lodsb
        dec cx
        cmp al, 0Dh
        je .shown
        cmp al, 0Ah
        je .shown
        call print_char
        jmp .first
.shown: mov bx, [handle]
        mov ah, 3Eh
        int 21h
        jmp new_line

; " ERROR n" with the code in AX, then the line end.
print_error:
        push ax
        mov si, error_text
        call print
        pop ax
        mov bx, 10
        xor cx, cx
.digits:
        xor dx, dx
        div bx
        push dx
        inc cx
        or ax, ax
        jnz .digits
.out:   pop ax
        add al, '0'
        call print_char
        loop .out
        jmp new_line

new_line:
        mov si, crlf
; The NUL-ended text at SI, to standard output (handle 1), so that it
; can be redirected to a file.
print:  push bx
        push cx
        mov dx, si
        xor cx, cx
.len:   lodsb
        or al, al
        jz .write
        inc cx
        jmp .len
.write: mov bx, 1
        mov ah, 40h
        int 21h
        pop cx
        pop bx
        ret

print_char:
        push bx
        push cx
        push dx
        mov [char], al
        mov dx, char
        mov cx, 1
        mov bx, 1
        mov ah, 40h
        int 21h
        pop dx
        pop cx
        pop bx
        ret

usage:       db "usage: DOORREAD NAME", 13, 10, 0
config_text: db "CONFIG ", 0
open_text:   db "OPEN ", 0
ok_text:     db " OK", 0
error_text:  db " ERROR ", 0
line_text:   db "LINE ", 0
colon_text:  db ": ", 0
crlf:        db 13, 10, 0
alias_in:    db "ALIAS.IN", 0
alias_out:   db "ALIAS.OUT", 0
pcboard_sys: db "PCBOARD.SYS", 0
door_sys:    db "DOOR.SYS", 0

section .bss
config_name: resw 1
handle:      resw 1
data_len:    resw 1
line_no:     resb 1
char:        resb 1
path:        resb 2 * line_size
lines:       resb 9 * line_size
data:        resb data_size
