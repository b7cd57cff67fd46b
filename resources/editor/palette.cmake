# Colours of the editor's artwork, one set per palette named in pictures.txt. The speaker badges'
# colours (resources/icons/render-icons.cmake) are repeated by role, not by value, so both read
# as one family: a dark fill with a cyan outline for what is on, grey for what is off.
set(common_BACKGROUND "#00000000")
set(light_BACKGROUND "#dfe3e8")
set(dark_BACKGROUND  "#1c2026")
