// The field questions: one routine per field of door_config.  Each writes
// its texts from where the logical cursor stands, places the hardware
// cursor after its prompt and reads the answer straight into its field.
// The typed line is echoed without moving the logical cursor, so the next
// text, which begins with a newline, starts on the row below the prompt.
#include <cstdint>

#include "console.h"
#include "door_config.h"
#include "routines.h"

void ask_bbs_type()
{
    con_set_attr(0x0C);
    con_print("\n\nEnter your BBSes door data file type");
    con_print("\nValid types are: ");
    con_set_attr(0x0F);
    con_print("\nGAP  for GAP or any other DOOR.SYS compatable BBS");
    con_print("\nPCB for PCBoard *SEE NOTE BELOW*");
    con_set_attr(0x0C);
    con_print("\n\n  NOTE:  For PCBoard your PCBOARD.SYS dropfile and the file USERS");
    con_print("\n         must both be in the directory specified in the next prompt.");
    con_print("\n         or select GAP and have PCB create the DOOR.SYS dropfile\n");
    con_set_attr(0x0F);
    con_print("\n         I suggest using GAP with PCB creating DOOR.SYS.\n\n");
    con_set_attr(0x09);
    con_print("Door data file type -> ");
    con_place_cursor();
    line_read(door_config.bbs_type, sizeof door_config.bbs_type);
    upper_case(door_config.bbs_type);
}

// Written in the attribute the previous screen left in force.
void ask_drop_path()
{
    con_print("\nEnter the path to the location of where your BBS places");
    con_print("\nits door data files when created.  No trailing \\");
    con_print("\nie.  C:\\PCB");
    con_set_attr(0x0B);
    con_print("\nPath -> ");
    con_place_cursor();
    line_read(door_config.drop_path, sizeof door_config.drop_path);
    upper_case(door_config.drop_path);
}

void ask_bbs_name()
{
    con_set_attr(0x05);
    con_print("\n\n Enter the name of your BBS -> ");
    con_place_cursor();
    line_read(door_config.bbs_name, sizeof door_config.bbs_name);
}

void ask_sysop_name()
{
    con_set_attr(0x09);
    con_print("\n\n Enter the SYSOP's name of %s.\n  First and Last names -> ",
              door_config.bbs_name);
    con_place_cursor();
    line_read(door_config.sysop_name, sizeof door_config.sysop_name);
}

void ask_locked_baud()
{
    con_set_attr(0x0F);
    con_print("\n\n Enter the LOCKED Baud rate of the BBS. -> ");
    con_print("\nenter 0 if you do not lock your baud rate.");
    con_print("\nie.  57600  -> ");
    con_place_cursor();
    line_read(door_config.locked_baud, sizeof door_config.locked_baud);
}

void ask_domain_name()
{
    con_set_attr(0x09);
    con_print("\n\nEnter the Domain name of your domain. This is the part after");
    con_print("\nThe @.  Be sure to include the .com or whatever yours is");
    con_print("\nBBSes Domain Name (ie- %s) -> ", "mybbs.com");
    con_place_cursor();
    line_read(door_config.domain_name, sizeof door_config.domain_name);
}

// The count's number as a 16-bit signed integer: blanks and control codes
// 9 to 13 skipped, one sign, then decimal digits up to the first other
// character; no digits give 0.
int alias_count_number(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int16_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = static_cast<int16_t>(value * 10 + (*p - '0'));
    return negative ? static_cast<int16_t>(-value) : value;
}

// Asked until the number lies from 1 to 10.  A refusal is written again
// after the redraw, below the prompt, so that it can be read while the
// next answer is typed.
void ask_alias_count()
{
    bool refused = false;
    int number = 0;
    for (;;) {
        clear_work_area();
        con_set_attr(0x0B);
        con_print("\n\nEnter the number of aliases you want user to be alowed");
        con_print("\nto have coming in.  Users may only have 1 going out, but can");
        con_print("\nhave many coming in.  This programs allows up to 10");
        con_print("\nI suggest 5.  Valid ranges are 1 - 10");
        con_print("\nnumber of in-coming aliases per user -> ");
        int prompt_row = con_screen().row, prompt_col = con_screen().col;
        if (refused) {
            con_set_attr(0x0C);
            con_print("\n%d is not between 1 and 10!!  Try again!", number);
            con_move(prompt_row, prompt_col);
            con_set_attr(0x0B);
        }
        con_place_cursor();
        line_read(door_config.alias_count, sizeof door_config.alias_count);
        number = alias_count_number(door_config.alias_count);
        if (number >= 1 && number <= 10) {
            if (refused) {
                // The refusal no longer holds; the next question goes below.
                con_move(prompt_row + 1, 0);
                con_clear_to_end();
                con_move(prompt_row, prompt_col);
            }
            return;
        }
        con_set_attr(0x0C);
        con_print("\n%d is not between 1 and 10!!  Try again!", number);
        refused = true;
    }
}
