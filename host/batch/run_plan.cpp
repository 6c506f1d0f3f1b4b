// The run's plan as CBOR (nlohmann-json) for the worker processes. Every
// string goes as a CBOR byte string, since names need not be UTF-8.
#include "host/batch/run_plan.h"

#include <nlohmann/json.hpp>

namespace blankpage::batch {

namespace {

using Json = nlohmann::json;

// The text is copied by its length, so zero bytes and an empty string come back from Text as they
// were. A string put into the plan without Bytes would be a JSON text value, which Text refuses.
Json Bytes(const std::string& text) { return Json::binary(Json::binary_t::container_type(text.begin(), text.end())); }

// get_binary throws a type error for anything but a byte string, an ordinary JSON string included.
// DecodeWorkerPlan turns that into a Setup failure, so Text has to be called inside its try block.
std::string Text(const Json& value) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// What reading a plan found wrong beyond what nlohmann-json checks: the
// first value out of its range; "" while there is none.
struct Misread {
    // Empty means that nothing was noted, so the text given to Note must not be empty itself.
    std::string first;
    void Note(const char* what) {
        // Reading goes on after a note and may meet further bad values; the first is kept because
        // it is the one reported.
        if (first.empty()) first = what;
    }
};

// An enumerator stored as its number, checked against the last one (a
// number beyond it is noted, and read as the last).
template <typename Enum>
Enum EnumOf(const Json& value, Enum last, Misread* misread) {
    const int number = value.get<int>();
    // Both ends of the range are checked before the cast: with a last enumerator of 3, the numbers
    // 0 to 3 are accepted, while 4 and -1 are noted. This relies on the enumerators running from 0
    // to last without gaps.
    if (number >= 0 && number <= static_cast<int>(last)) return static_cast<Enum>(number);
    misread->Note("an unknown value of a choice");
    // The value returned here only lets the reading go on: DecodeWorkerPlan gives out no plan once
    // something was noted.
    return last;
}

// The format travels as its bare number, so the sending and the receiving process must number
// encode::OutputFormat alike. OutputOf reads the same two keys.
Json OutputJson(const judge::PageOutputPlan& output) {
    return Json{{"target", Bytes(output.target)}, {"format", static_cast<int>(output.format)}};
}

judge::PageOutputPlan OutputOf(const Json& j, Misread* misread) {
    judge::PageOutputPlan output;
    output.target = Text(j.at("target"));
    // Html is given as the highest format. An enumerator added after it is refused here, and for
    // other_inputs in JudgeOf, until both calls name the new last one.
    output.format = EnumOf(j.at("format"), encode::OutputFormat::Html, misread);
    return output;
}

// The keys are an agreement with JudgeOf. A key read there but not written here makes at() throw,
// so no worker plan can be read; a key written here but not read there is dropped without a word,
// and the field keeps its default. A new field therefore needs a line in both.
Json JudgeJson(const judge::JudgePlan& plan) {
    Json steps = Json::array();
    // The steps go as a plain list of booleans in the order of kAllPrepareSteps, so a step is
    // known by its place alone. If there were three steps and only the second were set, the list
    // would be false, true, false.
    for (const prepare::PrepareStep step : prepare::kAllPrepareSteps) steps.push_back(plan.prepare.Has(step));
    return Json{{"json", plan.json},
                {"kept", OutputJson(plan.outputs.kept)},
                {"blanks", OutputJson(plan.outputs.blanks)},
                {"review", OutputJson(plan.outputs.review)},
                {"per_input",
                 {{"kind", static_cast<int>(plan.outputs.perInput.kind)},
                  {"folder", Bytes(plan.outputs.perInput.folder)},
                  {"other_inputs", static_cast<int>(plan.outputs.perInput.otherInputs)},
                  {"backup", Bytes(plan.outputs.perInput.backupSuffix)}}},
                {"split", OutputJson(plan.outputs.split)},
                {"keep_uncertain", plan.outputs.keepUncertain},
                {"remove_blank_backs", plan.outputs.removeBlankBacks},
                {"duplex", plan.duplex},
                {"linearize", plan.outputs.linearize},
                {"explain",
                 {{"kind", static_cast<int>(plan.explain.kind)},
                  {"target", Bytes(plan.explain.target)},
                  {"pages", plan.explain.pages}}},
                {"thumbnails", plan.thumbnails},
                {"prepare", steps},
                {"page_seconds", plan.pageSeconds}};
}

// A missing key or a value of the wrong type throws, while a number out of an enum's range is only
// noted in misread. The caller has to look at both before it uses the plan.
judge::JudgePlan JudgeOf(const Json& j, Misread* misread) {
    judge::JudgePlan plan;
    plan.json = j.at("json").get<bool>();
    plan.outputs.kept = OutputOf(j.at("kept"), misread);
    plan.outputs.blanks = OutputOf(j.at("blanks"), misread);
    plan.outputs.review = OutputOf(j.at("review"), misread);
    const Json& perInput = j.at("per_input");
    // InPlace, like Unusable for the explain kind below, is the highest number accepted; an
    // enumerator added after it has to take its place here.
    plan.outputs.perInput.kind = EnumOf(perInput.at("kind"), judge::PerInputKind::InPlace, misread);
    plan.outputs.perInput.folder = Text(perInput.at("folder"));
    plan.outputs.perInput.otherInputs = EnumOf(perInput.at("other_inputs"), encode::OutputFormat::Html, misread);
    plan.outputs.perInput.backupSuffix = Text(perInput.at("backup"));
    plan.outputs.split = OutputOf(j.at("split"), misread);
    plan.outputs.keepUncertain = j.at("keep_uncertain").get<bool>();
    plan.outputs.removeBlankBacks = j.at("remove_blank_backs").get<bool>();
    plan.duplex = j.at("duplex").get<bool>();
    plan.outputs.linearize = j.at("linearize").get<bool>();
    const Json& explain = j.at("explain");
    plan.explain.kind = EnumOf(explain.at("kind"), judge::ExplainKind::Unusable, misread);
    plan.explain.target = Text(explain.at("target"));
    // nlohmann-json writes a pair as a list of two numbers, so the pairs (1, 3) and (7, 9) travel
    // as [[1, 3], [7, 9]]. Their order is kept, and an empty list gives no pairs. Whether the
    // first number is below the second is not checked.
    plan.explain.pages = explain.at("pages").get<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
    plan.thumbnails = j.at("thumbnails").get<bool>();
    plan.pageSeconds = j.at("page_seconds").get<double>();
    const Json& steps = j.at("prepare");
    // The length is compared before the loop because steps are matched by place: the loop would
    // ignore the surplus of a longer list, and at() would throw partway through a shorter one.
    if (steps.size() != static_cast<std::size_t>(prepare::kPrepareStepCount)) {
        misread->Note("a list of steps of another length");
        // This plan lacks its steps, but the note just made keeps it from reaching the worker.
        return plan;
    }
    for (int i = 0; i < prepare::kPrepareStepCount; ++i)
        plan.prepare.Set(prepare::kAllPrepareSteps[i], steps.at(static_cast<std::size_t>(i)).get<bool>());
    return plan;
}

}  // namespace

// The keys leave out the inputs, statusVerdict and resultsOnStandardError, so a decoded plan has
// the defaults of RunPlan for these.
std::string EncodeWorkerPlan(const RunPlan& plan) {
    // nlohmann-json takes a braced list for an object only if each element is a pair that starts
    // with a string. One entry without its key would turn that whole level into an array, and at()
    // with a key would then throw in DecodeWorkerPlan.
    const Json object = {{"judge", JudgeJson(plan.judge)},
                         {"script",
                          {{"path", Bytes(plan.script.path)},
                           {"text", Bytes(plan.script.text)},
                           {"chunk", Bytes(plan.script.chunkName)},
                           {"module", Bytes(plan.script.module)},
                           {"timeout", plan.script.limits.timeoutSeconds},
                           {"memory", plan.script.limits.memoryBytes},
                           {"c_modules", plan.script.limits.allowCModules}}},
                         {"pictures", {{"scale", plan.pictures.scale}, {"report", Bytes(plan.pictures.report)}}},
                         {"decode",
                          {{"max_pixels", plan.decode.limits.maxPixels},
                           {"resolution", plan.decode.limits.resolution},
                           {"keep_jpeg", plan.decode.limits.keepJpegBytes},
                           {"page_seconds", plan.decode.limits.pageSeconds},
                           {"drawer", Bytes(plan.decode.limits.drawer)},
                           {"password", Bytes(plan.decode.limits.password)},
                           {"keep_tiff", plan.decode.limits.keepTiffData},
                           {"max_memory", plan.decode.maxMemoryBytes}}},
                         {"processes",
                          {{"asked", plan.processes.jobsAsked},
                           {"workers", plan.processes.workers},
                           {"decode_threads", plan.processes.decodeThreads},
                           {"worker_decode_threads", plan.processes.workerDecodeThreads}}},
                         {"quiet", plan.quiet},
                         {"announce_module", plan.announceModule},
                         {"progress", plan.progress},
                         {"force", plan.force},
                         {"skip_unreadable", plan.skipUnreadable}};
    // CBOR may contain zero bytes, so the string made from it has to be handed on with its size
    // and not as a C string.
    const std::vector<std::uint8_t> cbor = Json::to_cbor(object);
    return std::string(cbor.begin(), cbor.end());
}

// On failure *plan is left as it was: everything is read into a local plan first, which is moved
// out only after the last check.
page::Status DecodeWorkerPlan(const std::string& bytes, RunPlan* plan) {
    const std::string unreadable = "the run's plan is not readable: ";
    // nlohmann-json tells of what is not there, or not of its type, by its
    // exceptions only.
    try {
        // from_cbor is strict by default: it throws when the bytes end too early, as empty input
        // does, and also when bytes are left over after the object.
        const Json o = Json::from_cbor(bytes.begin(), bytes.end());
        RunPlan made;
        Misread misread;
        made.judge = JudgeOf(o.at("judge"), &misread);
        const Json& script = o.at("script");
        made.script.path = Text(script.at("path"));
        made.script.text = Text(script.at("text"));
        made.script.chunkName = Text(script.at("chunk"));
        made.script.module = Text(script.at("module"));
        made.script.limits.timeoutSeconds = script.at("timeout").get<double>();
        made.script.limits.memoryBytes = script.at("memory").get<std::uint64_t>();
        made.script.limits.allowCModules = script.at("c_modules").get<bool>();
        made.pictures.scale = o.at("pictures").at("scale").get<double>();
        made.pictures.report = Text(o.at("pictures").at("report"));
        const Json& decode = o.at("decode");
        made.decode.limits.maxPixels = decode.at("max_pixels").get<std::uint64_t>();
        made.decode.limits.resolution = decode.at("resolution").get<std::uint32_t>();
        made.decode.limits.keepJpegBytes = decode.at("keep_jpeg").get<bool>();
        made.decode.limits.pageSeconds = decode.at("page_seconds").get<double>();
        made.decode.limits.drawer = Text(decode.at("drawer"));
        made.decode.limits.password = Text(decode.at("password"));
        made.decode.limits.keepTiffData = decode.at("keep_tiff").get<bool>();
        made.decode.maxMemoryBytes = decode.at("max_memory").get<std::uint64_t>();
        const Json& processes = o.at("processes");
        made.processes.jobsAsked = processes.at("asked").get<unsigned>();
        made.processes.workers = processes.at("workers").get<unsigned>();
        made.processes.decodeThreads = processes.at("decode_threads").get<unsigned>();
        made.processes.workerDecodeThreads = processes.at("worker_decode_threads").get<unsigned>();
        made.quiet = o.at("quiet").get<bool>();
        made.announceModule = o.at("announce_module").get<bool>();
        made.progress = o.at("progress").get<bool>();
        made.force = o.at("force").get<bool>();
        made.skipUnreadable = o.at("skip_unreadable").get<bool>();
        // This comes after all fields are read, so a missing key or wrong type found later is
        // reported through the catch below instead of an earlier note.
        if (!misread.first.empty()) return page::Status(page::Failure::Setup, unreadable + misread.first);
        *plan = std::move(made);
        return {};
    } catch (const std::exception& failure) {
        // Catching std::exception covers the library's parse, type and missing-key errors, but
        // also others such as std::bad_alloc, which is then reported as a Setup failure too.
        return page::Status(page::Failure::Setup, unreadable + failure.what());
    }
}

}  // namespace blankpage::batch
