#!/usr/bin/python3
"""The composite glyphs of DejaVu Sans as fontTools reads them, for the change-propagation test.

    composites_oracle.py graph OUT

Lines written:
    glyphs COUNT                    the number of glyphs (glyph index = character code in the test)
    composite INDEX C1 C2 ...       a composite glyph and the glyph indices of its components
    users INDEX U1 U2 ...           a glyph used by composites, and every glyph that uses it
                                    directly or through other composites (ascending)
    summary COMPOSITES NESTED       composites, and those with a composite component

Exit status 2, with the reason on standard error, when a package or the font is missing.
"""
import os
import sys

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def missing(reason):
    print(reason, file=sys.stderr)
    sys.exit(2)


try:
    from fontTools.ttLib import TTFont
except ImportError as error:
    missing(f"python3-fonttools is not installed ({error}); apt-get install python3-fonttools")


def graph(out):
    if not os.path.exists(DEJAVU):
        missing(f"{DEJAVU} is missing; apt-get install fonts-dejavu-core")
    font = TTFont(DEJAVU)
    order = font.getGlyphOrder()
    index = {name: i for i, name in enumerate(order)}
    glyf = font["glyf"]
    components = {}
    for name in order:
        glyph = glyf[name]
        if glyph.isComposite():
            components[index[name]] = [index[c.glyphName] for c in glyph.components]
    users = {}
    for composite, used in components.items():
        for u in used:
            users.setdefault(u, set()).add(composite)

    def closure(glyph):
        seen = set()
        todo = [glyph]
        while todo:
            for user in users.get(todo.pop(), ()):
                if user not in seen:
                    seen.add(user)
                    todo.append(user)
        seen.discard(glyph)
        return seen

    nested = sum(1 for used in components.values() if any(u in components for u in used))
    out.write(f"glyphs {len(order)}\n")
    for composite in sorted(components):
        out.write("composite %d %s\n" % (composite, " ".join(map(str, components[composite]))))
    for glyph in sorted(users):
        out.write("users %d %s\n" % (glyph, " ".join(map(str, sorted(closure(glyph))))))
    out.write(f"summary {len(components)} {nested}\n")


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "graph":
        print("usage: composites_oracle.py graph OUT", file=sys.stderr)
        return 1
    with open(sys.argv[2], "w") as out:
        graph(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
