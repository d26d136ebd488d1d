#include "helper/operation_runner.hpp"

#include "helper/blender.hpp"
#include "helper/operations.hpp"
#include "helper/process.hpp"
#include "helper/safety.hpp"
#include "quorvel/redact/redact.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view SCENE_MARKER = "QUORVEL_SCENE ";

constexpr char const* INSPECT_SCRIPT = R"PY(
import json
import bpy

scene = bpy.context.scene
objects = []
for obj in scene.objects:
    item = {"name": obj.name, "type": obj.type, "location": [round(v, 4) for v in obj.location]}
    if obj.type == "MESH":
        item["vertices"] = len(obj.data.vertices)
    objects.append(item)
print("QUORVEL_SCENE " + json.dumps({
    "file": bpy.data.filepath,
    "scene": scene.name,
    "frame_start": scene.frame_start,
    "frame_end": scene.frame_end,
    "render_engine": scene.render.engine,
    "objects": objects,
}), flush=True)
)PY";

OperationOutcome failure(std::string code, std::string output = {})
{
    return { "failed", std::move(code), std::move(output), nullptr };
}

std::string tail(std::string const& text)
{
    auto cut = text.size() > MAX_RESULT_OUTPUT ? text.substr(text.size() - MAX_RESULT_OUTPUT) : text;
    return redact_secrets(cut);
}

std::chrono::seconds operation_timeout(Operation const& operation)
{
    auto const& arguments = operation.arguments;
    if (arguments.contains("timeout") && arguments["timeout"].is_number_integer()) {
        auto seconds = arguments["timeout"].get<long long>();
        if (seconds > 0 && seconds <= 3600)
            return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(600);
}

}

std::optional<Operation> read_operation(Json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto text = [&](char const* key) -> std::optional<std::string> {
        return value.contains(key) && value[key].is_string() ? std::optional(value[key].get<std::string>()) : std::nullopt;
    };
    auto request_id = text("request_id");
    auto name = text("operation");
    if (!request_id || request_id->empty() || request_id->size() > 200 || !name)
        return std::nullopt;
    Operation operation { *request_id, *name, text("session_id").value_or(""), Json::object() };
    if (value.contains("arguments") && value["arguments"].is_object())
        operation.arguments = value["arguments"];
    return operation;
}

ScenePath scene_path(Operation const& operation, fs::path const& workspace)
{
    auto const& arguments = operation.arguments;
    if (!arguments.contains("file") || arguments["file"].is_null())
        return {};
    if (!arguments["file"].is_string())
        return { std::nullopt, "bad_arguments" };
    fs::path relative { arguments["file"].get<std::string>() };
    if (relative.empty() || relative.is_absolute() || relative.extension() != ".blend")
        return { std::nullopt, "bad_arguments" };
    auto path = workspace / relative;
    if (!is_inside(workspace, path))
        return { std::nullopt, "outside_project" };
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return { std::nullopt, "file_not_found" };
    return { path, std::nullopt };
}

std::expected<Install, OperationOutcome> check_operation(Operation const& operation, OperationContext const& context)
{
    if (operation.name != OP_RUN_PYTHON && operation.name != OP_INSPECT_SCENE)
        return std::unexpected(failure("unknown_operation"));
    if (operation.name == OP_RUN_PYTHON) {
        if (!context.scripts_enabled)
            return std::unexpected(failure("scripts_disabled"));
        auto const& arguments = operation.arguments;
        if (!arguments.contains("script") || !arguments["script"].is_string() || arguments["script"].get<std::string>().empty())
            return std::unexpected(failure("bad_arguments"));
        if (arguments["script"].get<std::string>().size() > MAX_SCRIPT_BYTES)
            return std::unexpected(failure("script_too_large"));
    }
    if (auto scene = scene_path(operation, context.workspace); scene.error_code)
        return std::unexpected(failure(*scene.error_code));
    if (context.scan.off.contains("blender"))
        return std::unexpected(failure("application_off"));
    auto install = blender_install(context.scan);
    if (!install)
        return std::unexpected(failure("application_not_found"));
    return *install;
}

OperationOutcome run_operation(Operation const& operation, OperationContext const& context, Install const& install)
{
    auto temp = private_temp_folder();
    if (!temp)
        return failure("temporary_folder");
    bool inspect = operation.name == OP_INSPECT_SCENE;
    auto source = inspect ? std::string(INSPECT_SCRIPT) : operation.arguments["script"].get<std::string>();
    auto script = write_script_file(*temp, inspect ? "inspect" : "operation", source);
    if (!script)
        return failure("temporary_folder");

    ProcessLimits limits;
    limits.timeout = operation_timeout(operation);
    limits.stdout_cap = 1024 * 1024;
    limits.should_stop = context.should_stop;
    auto job = BlenderJob { install.executable, scene_path(operation, context.workspace).path, *script, context.workspace, {} };
    auto run = run_process(blender_spec(job), limits);
    std::error_code error;
    fs::remove(*script, error);

    auto output = tail(run.out + (run.err.empty() ? "" : "\n" + run.err));
    switch (run.end) {
    case ProcessEnd::NotStarted:
        return failure("application_did_not_start");
    case ProcessEnd::TimedOut:
        return failure("timed_out", output);
    case ProcessEnd::Stopped:
        return failure("stopped", output);
    case ProcessEnd::Signalled:
        return failure("application_crashed", output);
    case ProcessEnd::Exited:
        break;
    }
    if (run.exit_code != 0)
        return failure("script_failed", output);
    OperationOutcome outcome { "succeeded", std::nullopt, output, nullptr };
    if (inspect) {
        auto at = run.out.find(SCENE_MARKER);
        auto end = at == std::string::npos ? at : run.out.find('\n', at);
        auto parsed = at == std::string::npos ? Json(nullptr)
                                              : Json::parse(run.out.substr(at + SCENE_MARKER.size(), end == std::string::npos ? std::string::npos : end - at - SCENE_MARKER.size()), nullptr, false);
        if (!parsed.is_object())
            return failure("script_failed", output);
        outcome.result = parsed;
        outcome.output.clear();
    }
    return outcome;
}

}
