-- Run by a lua.exe built as C++: three Lua errors raised by unwind_probe.dll
-- while its frame owns an object; each must reach pcall after the object's
-- destructor ran. Prints a line once loaded (flushed: a process that aborts
-- keeps no buffered output), then the count line.
-- Usage: lua.exe unwind_probe_test.lua unwind_probe.dll
assert(package.loadlib(arg[1], "luaopen_unwind_probe"))()
io.write("unwind_probe: loaded, raising\n")
io.flush()
local caught = 0
for _ = 1, 3 do
    local ok, message = pcall(RaiseHoldingObject, "not a number")
    if not ok and tostring(message):find("number expected", 1, true) then caught = caught + 1 end
end
assert(RaiseHoldingObject(4) == 4)
print(string.format("unwind_probe: %d errors caught, %d objects released", caught, ObjectsReleased() - 1))
