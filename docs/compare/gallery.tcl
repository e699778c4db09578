# The form gallery of demos/gallery.vm in Tk 8.6 (themed widgets where Tk has them), row by
# row, for comparison: each Zelk style beside the nearest Tk widget.
package require Tk
wm title . "Form gallery"
. configure -background #eaeaee
ttk::style configure TFrame -background #eaeaee
ttk::style configure TLabel -background #eaeaee
ttk::style configure TCheckbutton -background #eaeaee
ttk::style configure TRadiobutton -background #eaeaee
ttk::style configure TLabelframe -background #eaeaee
ttk::style configure TLabelframe.Label -background #eaeaee
ttk::frame .f -padding 16
pack .f -fill both -expand 1
ttk::label .f.banner -text "Zelk gallery" -font {Helvetica 22 bold} -foreground #1c3464
pack .f.banner -anchor w
ttk::label .f.title -text "Styles" -font {Helvetica 18 bold} -foreground #1c3464
pack .f.title -anchor w
ttk::frame .f.h
foreach {n s} {1 16 2 13 3 11 4 10} {
    ttk::label .f.h.h$n -text h$n -font [list Helvetica $s bold]
}
ttk::label .f.h.h5 -text h5 -font {Helvetica 9 bold italic}
pack .f.h.h1 .f.h.h2 .f.h.h3 .f.h.h4 .f.h.h5 -side left -padx 6
pack .f.h -anchor w -pady 4
ttk::frame .f.t
ttk::label .f.t.text -text text
ttk::label .f.t.label -text label -font {Helvetica 9 bold}
ttk::label .f.t.vtext -text vtext -foreground #28283c
pack .f.t.text .f.t.label .f.t.vtext -side left -padx 6
pack .f.t -anchor w -pady 4
ttk::frame .f.e
ttk::entry .f.e.name -width 24
.f.e.name insert 0 Ada
ttk::entry .f.e.pass -width 24 -show *
.f.e.pass insert 0 secret
ttk::entry .f.e.info -width 24
.f.e.info insert 0 "read only"
.f.e.info state readonly
pack .f.e.name .f.e.pass .f.e.info -side left -padx 4
pack .f.e -anchor w -pady 4
text .f.area -width 40 -height 3 -relief solid -borderwidth 1 -highlightthickness 0
.f.area insert end "Multi-line\ntext"
pack .f.area -anchor w -padx 4 -pady 4
ttk::frame .f.c
set check 1
set checkline 0
set radio 1
ttk::checkbutton .f.c.check -variable check
ttk::checkbutton .f.c.line -text check-line -variable checkline
ttk::radiobutton .f.c.radio -variable radio -value 1
ttk::radiobutton .f.c.rline -text radio-line -variable radio -value 2
set toggle 0
ttk::checkbutton .f.c.toggle -text Off -variable toggle -style Toolbutton -width 10
ttk::button .f.c.rotary -text Small -width 10
pack .f.c.check .f.c.line .f.c.radio .f.c.rline .f.c.toggle .f.c.rotary -side left -padx 4
pack .f.c -anchor w -pady 4
ttk::frame .f.s
ttk::scale .f.s.slider -from 0 -to 1 -value 0.3 -length 150
ttk::scale .f.s.scroller -orient vertical -from 0 -to 1 -value 0.5 -length 60
ttk::progressbar .f.s.progress -maximum 1.0 -value 0.7 -length 150
pack .f.s.slider .f.s.scroller .f.s.progress -side left -padx 4 -anchor n
pack .f.s -anchor w -pady 4
ttk::frame .f.l
listbox .f.l.list -height 4 -width 18 -relief solid -borderwidth 1 -highlightthickness 0
.f.l.list insert end Apples Pears Plums
ttk::treeview .f.l.tree -columns {a b} -show {} -height 3
.f.l.tree column a -width 60
.f.l.tree column b -width 80
.f.l.tree insert {} end -values {1 one}
.f.l.tree insert {} end -values {2 two}
ttk::combobox .f.l.choice -values {Red Green Blue} -state readonly -width 18
.f.l.choice set Red
ttk::combobox .f.l.drop -values {Pick} -width 18
.f.l.drop set Pick
pack .f.l.list .f.l.tree .f.l.choice .f.l.drop -side left -padx 4 -anchor n
pack .f.l -anchor w -pady 4
ttk::frame .f.b
foreach {n t} {button button btn btn enter btn-enter cancel btn-cancel help ?} {
    ttk::button .f.b.$n -text $t -width [expr {$n eq "help" ? 2 : 10}]
    pack .f.b.$n -side left -padx 4
}
ttk::label .f.b.icon -text icon
ttk::button .f.b.arrow -text \u25b6 -width 2
pack .f.b.icon .f.b.arrow -side left -padx 12
pack .f.b -anchor w -pady 4
ttk::frame .f.g
frame .f.g.box -width 60 -height 40 -background #508cc8
ttk::label .f.g.panel -text panel -padding 8
ttk::labelframe .f.g.frame -text frame -padding 6
ttk::label .f.g.frame.inside -text inside
pack .f.g.frame.inside
ttk::notebook .f.g.tabs
ttk::frame .f.g.tabs.a -padding 8
ttk::label .f.g.tabs.a.l -text "first page"
pack .f.g.tabs.a.l
ttk::frame .f.g.tabs.b -padding 8
ttk::label .f.g.tabs.b.l -text "second page"
pack .f.g.tabs.b.l
.f.g.tabs add .f.g.tabs.a -text "Tab 1"
.f.g.tabs add .f.g.tabs.b -text "Tab 2"
pack .f.g.box .f.g.panel .f.g.frame .f.g.tabs -side left -padx 4 -anchor n
pack .f.g -anchor w -pady 4
ttk::button .f.submit -text Submit -command exit
pack .f.submit -anchor w -padx 4 -pady 8
bind . <Escape> exit
