-- The built-in engine script of blankpage. The host calls JudgePage once for
-- every page, with a table describing the page; the verdict is the result.
-- Give your own with --script FILE (see docs/guide.md, "Engine scripts").

-- Every message of the module goes to the host, which draws its progress
-- line from the progress messages and notes "IsBlankPage:FAIL".
function CallBack(message)
    blankpage.Message(message)
end

-- true: the page is blank; false: it carries content.
function JudgePage(page)
    return IsBlankPage(page.bitmap)
end
