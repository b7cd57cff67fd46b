# The product's colours, written once: common_X for every picture, light_X and dark_X for the two
# skins (pictures.txt names each picture's palette; the template reads @X@). The speaker badges
# (resources/icons/render-icons.cmake) take theirs from here too: a near-black fill with a cyan
# outline for what is on, grey for what is off; the pictures add soft shadows straight down.
# The editor's code reads the same values from the generated header EditorPalette.h
# (cmake/EditorArtwork.cmake), as quorvane::palette::common_X and so on.
set(common_BADGE_FILL     "#15191e")
set(common_ACCENT         "#2fd3e6")
set(common_OFF_FILL       "#24272b")
set(common_OFF_STROKE     "#6c7177")
set(common_OFF_TEXT       "#8b9096")
# the read-out's text and the fader cap's line; the same salmon as the editor's indicator labels
set(common_INDICATOR      "#ff9898")
# the About panel's ink, on its light grey panel (also the alert windows')
set(common_INK            "#222222")
set(common_PANEL          "#e5eaf0")
set(common_INK_SOFT       "#726a72")
set(common_CONTROL_TEXT   "#9ba6af")
# under the level meters: the meters' own background colour
set(common_METER          "#2d2d2d")

set(light_BACKGROUND      "#dde2e8")
set(light_PANEL_TOP       "#f3f5f8")
set(light_PANEL_BOTTOM    "#e9edf1")
set(light_PANEL_EDGE      "#ffffff")
set(light_PANEL_EDGE_ALPHA "0.9")
set(light_SHADOW_ALPHA    "0.22")
set(light_RECESS          "#d3d9e0")
set(light_TITLE           "${common_INK}")
set(light_SCALE           "#7a848e")
set(light_CAPTION         "${common_INK_SOFT}")
set(light_MAP             "#262b32")
set(light_MAP_EDGE        "#3a414a")
set(light_STRIP           "#1a1e23")
set(light_WELL            "#1a1e23")
# behind the layout list and the gain read-out: in the light skin the list's own background
# colour, in the dark one deeper so that the fields stand out from the panels
set(light_FIELD           "#222230")
# the listener panel's one-line message when it says why a file could not be used, on the
# skin's own background
set(light_ERROR_TEXT      "#b3261e")

set(dark_BACKGROUND       "#1a1d23")
set(dark_PANEL_TOP        "#252a32")
set(dark_PANEL_BOTTOM     "#20242b")
set(dark_PANEL_EDGE       "#ffffff")
set(dark_PANEL_EDGE_ALPHA "0.07")
set(dark_SHADOW_ALPHA     "0.6")
set(dark_RECESS           "#1b1f25")
set(dark_TITLE            "${common_PANEL}")
set(dark_SCALE            "#6f7a85")
set(dark_CAPTION          "${common_CONTROL_TEXT}")
set(dark_MAP              "#0c0f12")
set(dark_MAP_EDGE         "#2a3038")
set(dark_STRIP            "#060709")
set(dark_WELL             "#0e1013")
set(dark_FIELD            "#0c0e12")
set(dark_ERROR_TEXT       "#ff7a70")

# skin switch: the lit button is drawn like a speaker that plays, the other like a muted one
set(common_HOUSING        "#101317")
set(common_HOUSING_EDGE   "#2b3139")
set(light_SUN_FILL        "${common_BADGE_FILL}")
set(light_SUN_STROKE      "${common_ACCENT}")
set(light_SUN_INK         "${common_ACCENT}")
set(light_SUN_GLOW        "0.35")
set(light_MOON_FILL       "${common_OFF_FILL}")
set(light_MOON_STROKE     "${common_OFF_STROKE}")
set(light_MOON_INK        "${common_OFF_TEXT}")
set(light_MOON_GLOW       "0")
set(dark_SUN_FILL         "${common_OFF_FILL}")
set(dark_SUN_STROKE       "${common_OFF_STROKE}")
set(dark_SUN_INK          "${common_OFF_TEXT}")
set(dark_SUN_GLOW         "0")
set(dark_MOON_FILL        "${common_BADGE_FILL}")
set(dark_MOON_STROKE      "${common_ACCENT}")
set(dark_MOON_INK         "${common_ACCENT}")
set(dark_MOON_GLOW        "0.35")
