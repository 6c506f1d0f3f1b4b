# The options of blankpage as its --help prints them and as its manual page
# documents them, for the tests of the manual and of the bash completion
# (sourced by manual_test.sh and completion_test.sh).
#
#   help_signatures BLANKPAGE     the option column of every line of --help's Options: table
#   manual_signatures PAGE        the tag of every .TP / .TQ entry of the page's OPTIONS section
#   manual_section PAGE NAME      the tags of the entries of another section (EXIT STATUS)
#   option_names                  standard input's signatures to option names (-q, --quiet, --prepare)
#   compare_lists WHAT A B NAME_A NAME_B   says what one list lacks of the other; fails when so
#
# A signature is an option column as the user reads it, fonts aside and
# spaces collapsed: "--remove-blank OUT", "-q, --quiet", "--prepare[=LIST]".

# Prints the option column of every line of the Options: table of
# "BLANKPAGE --help": a line indented by at most 8 spaces that begins with
# a dash, up to the first run of two spaces (where its description begins).
# Continuation lines (indented further) are skipped.
help_signatures() {
    # awk reads to the end: a reader that stops early would break the
    # pipe blankpage writes to.
    "$1" --help | awk '
        /^Options:/ { inside = 1; next }
        inside && /^$/ { inside = 0 }
        inside && match($0, /^ +/) && RLENGTH <= 8 && substr($0, RLENGTH + 1, 1) == "-" {
            column = substr($0, RLENGTH + 1)
            sub(/  .*/, "", column)
            print column
        }'
}

# The awk functions that turn a roff line into the text it shows: a macro
# line's arguments (quotes and escaped spaces honoured), joined with spaces
# (.B, .I) or run together (.BR, .BI, .IR, .RB, .IB, .RI alternate fonts),
# without font changes and with \-, \&, "\ " and \(dq made plain.
roff_text_awk='
function unescape(text) {
    gsub(/\\f(\[[^]]*\]|\(..|.)/, "", text)
    gsub(/\\-/, "-", text)
    gsub(/\\&/, "", text)
    gsub(/\\ /, " ", text)
    gsub(/\\\(dq/, "\"", text)
    gsub(/\\\(aq/, "'"'"'", text)
    return text
}
function split_arguments(text, arguments,    n, i, c, current, quoted, any) {
    n = 0; current = ""; quoted = 0; any = 0
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\\" && i < length(text)) { current = current c substr(text, i + 1, 1); i++; any = 1; continue }
        if (c == "\"") {
            if (quoted && substr(text, i + 1, 1) == "\"") { current = current "\""; i++; continue }
            quoted = !quoted; any = 1; continue
        }
        if ((c == " " || c == "\t") && !quoted) {
            if (any) { arguments[++n] = current; current = ""; any = 0 }
            continue
        }
        current = current c; any = 1
    }
    if (any) arguments[++n] = current
    return n
}
function roff_text(line,    macro, n, i, arguments, text, separator) {
    if (substr(line, 1, 1) != ".") return unescape(line)
    macro = line; sub(/[ \t].*/, "", macro)
    n = split_arguments(substr(line, length(macro) + 1), arguments)
    separator = (macro ~ /^\.(BR|BI|IR|RB|IB|RI)$/) ? "" : " "
    text = ""
    for (i = 1; i <= n; i++) text = text (i > 1 ? separator : "") unescape(arguments[i])
    return text
}
function collapse(text) {
    gsub(/[ \t]+/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text)
    return text
}'

# Prints the tag of every .TP or .TQ entry of section NAME of the roff page
# PAGE (from its .SH line to the next), one per line.
manual_section() {
    awk -v wanted="$2" "$roff_text_awk"'
        /^\.SH/ { title = $0; sub(/^\.SH[ \t]+/, "", title); gsub(/"/, "", title); inside = (title == wanted); next }
        !inside { next }
        /^\.\\"/ { next }
        /^\.(TP|TQ)([ \t]|$)/ { tagNext = 1; next }
        tagNext { print collapse(roff_text($0)); tagNext = 0 }' "$1"
}

manual_signatures() { manual_section "$1" OPTIONS; }

# Reads signatures on standard input and prints the option names in them,
# one per line, sorted and unique: every comma-separated form's leading
# -x or --name (its argument and "[=...]" left off).
option_names() {
    sed 's/, /\n/g' | sed -nE 's/^(--?[A-Za-z0-9][A-Za-z0-9-]*).*/\1/p' | LC_ALL=C sort -u
}

# compare_lists WHAT A B NAME_A NAME_B: A and B are files of lines. Prints
# the lines of A missing from B and those of B missing from A, naming WHAT
# and the two sides; returns 1 when there are any, 0 when the two hold the
# same lines (order and repeats aside).
compare_lists() {
    local what=$1 a=$2 b=$3 nameA=$4 nameB=$5 missing status=0
    missing=$(LC_ALL=C comm -23 <(LC_ALL=C sort -u "$a") <(LC_ALL=C sort -u "$b"))
    if [ -n "$missing" ]; then
        echo "$what in $nameA but not in $nameB:"
        sed 's/^/  /' <<<"$missing"
        status=1
    fi
    missing=$(LC_ALL=C comm -13 <(LC_ALL=C sort -u "$a") <(LC_ALL=C sort -u "$b"))
    if [ -n "$missing" ]; then
        echo "$what in $nameB but not in $nameA:"
        sed 's/^/  /' <<<"$missing"
        status=1
    fi
    return $status
}
