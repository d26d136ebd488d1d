#include "helper/app_test.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "helper/blender.hpp"
#include "helper/safety.hpp"
#include "quorvel/redact/redact.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;

namespace {

// Stage markers the script prints; the helper turns them into progress lines.
constexpr std::string_view STAGE_MARKER = "QUORVEL_STAGE ";

constexpr char const* BLENDER_TEST_SCRIPT = R"PY(
import sys
import bpy

blend_path, preview_path = sys.argv[sys.argv.index("--") + 1:][:2]

print("QUORVEL_STAGE building_scene", flush=True)
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
mesh = bpy.data.meshes.new("QuorvelCube")
verts = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
mesh.from_pydata(verts, [], faces)
scene.collection.objects.link(bpy.data.objects.new("QuorvelCube", mesh))
camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
camera.location = (5.0, -5.0, 4.0)
camera.rotation_euler = (1.1, 0.0, 0.785)
scene.collection.objects.link(camera)
scene.camera = camera
light = bpy.data.objects.new("Light", bpy.data.lights.new("Light", "SUN"))
light.location = (4.0, -4.0, 6.0)
scene.collection.objects.link(light)

print("QUORVEL_STAGE saving", flush=True)
bpy.ops.wm.save_as_mainfile(filepath=blend_path)

scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 4
scene.cycles.use_denoising = False
scene.render.resolution_x = 128
scene.render.resolution_y = 128
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = preview_path
bpy.ops.render.render(write_still=True)
print("QUORVEL_STAGE checking", flush=True)
)PY";

bool is_png(fs::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    char head[8] {};
    in.read(head, 8);
    return in.gcount() == 8 && std::string_view(head, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

double rounded_seconds(std::chrono::steady_clock::time_point start)
{
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::round(seconds * 10.0) / 10.0;
}

std::string tail(std::string const& text, std::size_t size)
{
    return redact_secrets(text.size() > size ? text.substr(text.size() - size) : text);
}

}

nlohmann::json run_app_test(ScanContext const& context, std::string_view id, AppTestOptions const& options)
{
    auto start = std::chrono::steady_clock::now();
    nlohmann::json result { { "event", "result" }, { "ok", false }, { "version", nullptr }, { "seconds", nullptr },
        { "preview", nullptr }, { "reason", nullptr }, { "detail", nullptr } };
    auto finish = [&](char const* reason, std::string detail = {}) {
        result["seconds"] = rounded_seconds(start);
        if (reason)
            result["reason"] = reason;
        else
            result["ok"] = true;
        if (!detail.empty())
            result["detail"] = detail;
        options.emit(result);
        return result;
    };
    options.emit({ { "event", "progress" }, { "stage", "starting_app" } });
    if (id != "blender") {
        bool installed = false;
        for (auto const& listing : scan_applications(context))
            if (listing.app.id == id)
                installed = !listing.installs.empty();
        return finish(installed ? "unsupported" : "not_found", installed ? "This helper can only test Blender." : "");
    }
    auto install = blender_install(context);
    if (!install)
        return finish("not_found");
    result["version"] = install->version ? nlohmann::json(*install->version) : nlohmann::json(nullptr);

    auto temp = private_temp_folder();
    if (!temp)
        return finish("failed", temp.error().message);
    auto previews = *temp / PREVIEW_FOLDER;
    ::mkdir(previews.c_str(), 0700);
    auto preview = previews / (std::string(id) + ".png");
    auto scene = *temp / "app-test-scene.blend";
    std::error_code error;
    fs::remove(preview, error);
    fs::remove(scene, error);
    auto script = write_script_file(*temp, "app-test", BLENDER_TEST_SCRIPT);
    if (!script)
        return finish("failed", "The test script could not be written.");

    ProcessLimits limits;
    limits.timeout = options.timeout;
    limits.stdout_cap = 256 * 1024;
    limits.should_stop = [&] { return options.stop && options.stop->load(); };
    limits.on_line = [&](std::string const& line) {
        if (line.starts_with(STAGE_MARKER))
            options.emit({ { "event", "progress" }, { "stage", line.substr(STAGE_MARKER.size()) } });
    };
    auto run = run_process(blender_spec({ install->executable, std::nullopt, *script, *temp, { scene.string(), preview.string() } }), limits);
    fs::remove(*script, error);
    switch (run.end) {
    case ProcessEnd::NotStarted:
        return finish("app_did_not_start");
    case ProcessEnd::TimedOut:
        return finish("timed_out");
    case ProcessEnd::Stopped:
        return finish("cancelled");
    case ProcessEnd::Signalled:
        return finish("failed", "Blender ended abruptly: " + tail(run.err, 2000));
    case ProcessEnd::Exited:
        break;
    }
    if (run.exit_code != 0)
        return finish("failed", "Blender exited with code " + std::to_string(run.exit_code) + ": " + tail(run.err + run.out, 2000));
    if (!fs::is_regular_file(scene, error))
        return finish("failed", "Blender did not save the test scene.");
    if (!is_png(preview))
        return finish("failed", "Blender did not render the preview.");
    result["preview"] = preview.string();
    return finish(nullptr);
}

}
