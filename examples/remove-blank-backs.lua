-- An engine script for blankpage (--script): in a duplex scan, only the
-- blank back sides are blank. A blank front (the first side of a sheet) is
-- kept as content, so that every sheet keeps its place in the document.
--   blankpage --script examples/remove-blank-backs.lua --remove-blank clean.tif duplex.tif
-- page.side says "front" for odd page numbers and "back" for even ones:
-- it assumes the scanner's duplex order (each sheet's front, then its back).
-- With --duplex the sides are counted over all the inputs, for scans of one
-- file per side. The option --remove-blank-backs does what this script does
-- with any script (the built-in one too); start from this one for rules of
-- your own.

function CallBack(message)
    blankpage.Message(message)
end

function JudgePage(page)
    if page.side ~= "back" then return false end
    return IsBlankPage(page.bitmap)
end
