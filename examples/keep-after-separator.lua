-- An engine script for blankpage (--script), a policy example: a blank page
-- that follows a separator-like page is kept (reported as content), since
-- the blank there is meant to be, e.g. the back of a separator sheet that
-- has to stay with it. Every other page gets the module's verdict.
--   blankpage --script examples/keep-after-separator.lua --remove-blank clean.tif batch.tif
-- "Separator-like" is this script's own rule, to adapt: a page with content
-- on at least 9 in 10 of the detector's tiles (a coloured sheet, or a sheet
-- printed all over with a patch code or a pattern; a page of dense text has
-- content on about 6 in 10), from page.analysis().

local SEPARATOR_SHARE = 0.9
local afterSeparator = false

function CallBack(message)
    blankpage.Message(message)
end

function JudgePage(page)
    if page.number == 1 then afterSeparator = false end  -- a new file begins
    local blank = IsBlankPage(page.bitmap)
    local kept = blank and afterSeparator
    local analysis = page.analysis()
    afterSeparator = analysis ~= nil and analysis.tiles > 0 and
                     analysis.content_tiles / analysis.tiles >= SEPARATOR_SHARE
    if kept then
        blankpage.Log(string.format("%s: page %d: blank, kept: it follows a separator", page.file, page.number))
    end
    return blank and not kept
end
