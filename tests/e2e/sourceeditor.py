#!/usr/bin/python3
# A GtkSourceView editor showing a file, for the end-to-end capture tests and
# the capture benchmark (python3-gi with GtkSource 4, as Debian ships it).
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GtkSource", "4")
from gi.repository import Gtk, GtkSource, Pango  # noqa: E402

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
window = Gtk.Window(title="Source editor")
window.set_default_size(600, 200)
window.move(40, 40)
buffer = GtkSource.Buffer()
buffer.set_language(GtkSource.LanguageManager.get_default().get_language("python3"))
buffer.set_text(text)
view = GtkSource.View.new_with_buffer(buffer)
view.set_show_line_numbers(True)
view.modify_font(Pango.FontDescription("Monospace 18"))
scrolled = Gtk.ScrolledWindow()
scrolled.add(view)
window.add(scrolled)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
