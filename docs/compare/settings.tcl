# The settings form of settings.vm in Tk 8.6 (themed widgets), for comparison.
package require Tk
wm title . "Settings"
ttk::frame .f -padding 16
pack .f -fill both -expand 1
ttk::label .f.h1 -text "Account" -font {TkDefaultFont 12 bold}
grid .f.h1 -row 0 -column 0 -columnspan 2 -sticky w
ttk::frame .f.acc -padding 8
grid .f.acc -row 1 -column 0 -columnspan 2 -sticky we
set r 0
foreach {lbl val show} {Name "Ada Lovelace" "" E-mail "ada@example.org" "" Password secret *} {
    ttk::label .f.acc.l$r -text $lbl -font {TkDefaultFont 9 bold} -width 10
    ttk::entry .f.acc.e$r -width 24 -show $show
    .f.acc.e$r insert 0 $val
    grid .f.acc.l$r .f.acc.e$r -sticky w -pady 2
    incr r
}
ttk::label .f.h2 -text "Notifications" -font {TkDefaultFont 12 bold}
grid .f.h2 -row 2 -column 0 -columnspan 2 -sticky w
ttk::frame .f.not -padding 8
grid .f.not -row 3 -column 0 -columnspan 2 -sticky we
set news 1
set replies 0
set often daily
ttk::checkbutton .f.not.c1 -text "Mail me news" -variable news
ttk::checkbutton .f.not.c2 -text "Mail me replies" -variable replies
ttk::radiobutton .f.not.r1 -text Daily -variable often -value daily
ttk::radiobutton .f.not.r2 -text Weekly -variable often -value weekly
ttk::radiobutton .f.not.r3 -text Never -variable often -value never
grid .f.not.c1 .f.not.c2 -sticky w
grid .f.not.r1 .f.not.r2 .f.not.r3 -sticky w
ttk::label .f.vl -text Volume
ttk::scale .f.vs -from 0 -to 1 -value 0.6 -length 180
grid .f.vl .f.vs -sticky w -pady 4
ttk::label .f.sl -text Storage
ttk::progressbar .f.sp -maximum 1.0 -value 0.35 -length 180
grid .f.sl .f.sp -sticky w -pady 4
ttk::frame .f.b
ttk::button .f.b.ok -text OK -width 8 -command exit -default active
ttk::button .f.b.cancel -text Cancel -width 8 -command exit
pack .f.b.cancel .f.b.ok -side right -padx 4
grid .f.b -row 6 -column 0 -columnspan 2 -sticky e -pady 8
bind . <Escape> exit
bind . <Return> exit
