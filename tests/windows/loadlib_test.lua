-- Run by the real lua.exe: loads the module as a Windows engine does, with
-- package.loadlib(dll, "register_in_engine"), and judges bitmaps made by
-- test_engine.dll. Prints one line per failed check and a summary line.
-- Usage: lua.exe loadlib_test.lua kto_BlankPageDetection.dll test_engine.dll
local moduleDll, engineDll = arg[1], arg[2]
local engine = assert(package.loadlib(engineDll, "luaopen_test_engine"))()

local passed, failed = 0, 0
local function check(condition, what)
    if condition then
        passed = passed + 1
    else
        failed = failed + 1
        print("FAILED: " .. what)
    end
end

local messages = {}
function CallBack(text) messages[#messages + 1] = text end

-- IsBlankPage(...) with the messages it sent, joined by commas.
local function judge(...)
    messages = {}
    local result = IsBlankPage(...)
    return result, table.concat(messages, ",")
end

local JUDGED = "IsBlankPage:%20,IsBlankPage:%100,IsBlankPage:OK"

local register = assert(package.loadlib(moduleDll, "register_in_engine"))
check(select("#", register()) == 0, "register_in_engine leaves the stack as it found it")
check(type(IsBlankPage) == "function", "IsBlankPage is a global function")

local FORMAT_32BIT, FORMAT_RGB, FORMAT_GRAY, FORMAT_BW, FORMAT_INDEXED = 0, 3, 5, 6, 8
local A4_WIDTH, A4_HEIGHT = 2480, 3508

local white = engine.NewBitmap(FORMAT_GRAY, A4_WIDTH, A4_HEIGHT, 255, 300)
local verdict, sent = judge(white)
check(verdict == true and sent == JUDGED, "white gray A4: " .. tostring(verdict) .. " " .. sent)

local written = engine.NewBitmap(FORMAT_GRAY, A4_WIDTH, A4_HEIGHT, 255, 300)
engine.Paint(written, 600, 900, 1200, 40, 0)
verdict, sent = judge(written)
check(verdict == false and sent == JUDGED, "gray A4 with a black bar: " .. tostring(verdict) .. " " .. sent)

for _, case in ipairs({{"rgb", FORMAT_RGB, 255}, {"black-white", FORMAT_BW, 255}, {"indexed", FORMAT_INDEXED, 255}}) do
    verdict, sent = judge(engine.NewBitmap(case[2], A4_WIDTH, A4_HEIGHT, case[3], 300))
    check(verdict == true and sent == JUDGED, "white " .. case[1] .. " A4: " .. tostring(verdict) .. " " .. sent)
end

verdict, sent = judge(engine.NewBitmap(FORMAT_32BIT, 64, 64, 255))
check(verdict == false and sent == "IsBlankPage:FAIL", "32-bit bitmap: " .. tostring(verdict) .. " " .. sent)

local ok, message = pcall(IsBlankPage, white, 1)
check(not ok and tostring(message):find("bad argument #2", 1, true) ~= nil,
      "a number after the handle raises the argument error: " .. tostring(message))

local recorder = CallBack
function CallBack() error("refused") end
check(IsBlankPage(white) == true, "a CallBack that raises still gets the verdict")
CallBack = recorder

check(engine.CreateCancelEvent(), "the engine creates its cancellation event")
check(engine.SignalCancelEvent(), "the engine signals it")
verdict, sent = judge(white)
check(verdict == false and sent == "IsBlankPage:OK", "signalled before the call: " .. tostring(verdict) .. " " .. sent)
check(not engine.IsCancelEventSignalled(), "the module reset the event")

local start = engine.Milliseconds()
verdict, sent = judge(white)
local elapsed = engine.Milliseconds() - start
check(verdict == true and sent == JUDGED, "unsignalled event: " .. tostring(verdict) .. " " .. sent)
check(elapsed >= 70, "two probes of an unsignalled event wait about 40 ms each: " .. elapsed .. " ms")
check(engine.CloseCancelEvent(), "the engine closes its event")

print(string.format("loadlib: %d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
