-- Run by a lua.exe whose Lua is built as C++, where a Lua error is a C++
-- exception: errors raised inside the module's functions (argument errors
-- of IsBlankPage, raised through its frames) must reach the script's pcall
-- with their message, round after round, and the module must judge pages
-- between them. Prints one line per failed check and a summary line.
-- Usage: lua.exe lua_cxx_test.lua kto_BlankPageDetection.dll test_engine.dll
local moduleDll, engineDll = arg[1], arg[2]
local engine = assert(package.loadlib(engineDll, "luaopen_test_engine"))()
assert(package.loadlib(moduleDll, "register_in_engine"))()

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

local FORMAT_GRAY = 5
local white = engine.NewBitmap(FORMAT_GRAY, 400, 400, 255, 100)
local written = engine.NewBitmap(FORMAT_GRAY, 400, 400, 255, 100)
engine.Paint(written, 100, 100, 200, 200, 0)

local raising = {
    {"no argument", {}, "bad argument #1"},
    {"a number after the handle", {white, 1}, "bad argument #2"},
    {"a string", {"page"}, "bad argument #1"},
    {"a table", {{}}, "bad argument #1"},
}
for round = 1, 3 do
    for _, case in ipairs(raising) do
        local ok, message = pcall(IsBlankPage, unpack(case[2]))
        check(not ok and tostring(message):find(case[3], 1, true) ~= nil,
              "round " .. round .. ", " .. case[1] .. ": " .. tostring(ok) .. " " .. tostring(message))
    end
    messages = {}
    check(IsBlankPage(white) == true and messages[#messages] == "IsBlankPage:OK", "round " .. round .. ": white page")
    check(IsBlankPage(written) == false, "round " .. round .. ": written page")
end
-- An error of the engine's own C function, between the module's.
check(not pcall(engine.NewBitmap, "gray"), "the engine's argument error")

print(string.format("lua_cxx: %d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
