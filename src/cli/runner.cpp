/*
 * Parses a JSON array and feeds its steps in order to one ScriptRun, whose named variables carry
 * values and instances from step to step. Every step yields one output line holding its index,
 * either a result or an error, and the host messages collected around it. A failing step does not
 * stop the script or change the exit code, so callers must look for "error" in the lines.
 */
#include "cli/runner.h"

#include "cli/typed_json.h"
#include "cli/extension.h"

#include <host/host.hpp>

#include <map>
#include <ostream>

using namespace godot;

namespace ironquay::cli {

namespace {

// Raised for a step that cannot be carried out; run_script catches it as a std::exception and
// writes its text on that step's line.
struct StepError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ScriptRun {
public:
    // The first matching key decides, so a step holding both "new" and "call" creates an instance
    // and ignores the call.
    Json run_step(const Json &step) {
        if (!step.is_object()) throw StepError("a step must be a JSON object");
        if (step.contains("new")) return new_instance(step);
        if (step.contains("call")) return call(step);
        if (step.contains("let")) return let(step);
        if (step.contains("show")) return encode_value(lookup(string_field(step, "show")));
        if (step.contains("free")) return free_instance(step);
        throw StepError("unknown step: expected one of \"new\", \"call\", \"let\", \"show\", \"free\"");
    }

private:
    // Holding a Variant here keeps a reference-counted instance alive between steps; rebinding or
    // freeing the name drops that reference.
    std::map<std::string, Variant> variables_;

    static std::string string_field(const Json &step, const char *name) {
        auto it = step.find(name);
        if (it == step.end() || !it->is_string()) throw StepError(std::string("\"") + name + "\" needs a name");
        return it->get<std::string>();
    }

    Variant lookup(const std::string &name) const {
        auto it = variables_.find(name);
        if (it == variables_.end()) throw StepError("unknown variable: " + name);
        return it->second;
    }

    Variant decode(const Json &json) const {
        try {
            // The callback lets arguments and "let" values refer to earlier variables by name. An
            // unknown name throws StepError from lookup.
            return decode_value(json, [this](const std::string &name) { return lookup(name); });
        } catch (const DecodeError &e) {
            throw StepError(e.what());
        }
    }

    void bind_result(const Json &step, const Variant &value) {
        auto it = step.find("as");
        if (it == step.end()) return;
        if (!it->is_string()) throw StepError("\"as\" needs a name");
        variables_[it->get<std::string>()] = value;
    }

    Json new_instance(const Json &step) {
        const std::string class_name = string_field(step, "new");
        Ref<RefCounted> instance = host::instantiate(class_name);
        if (instance.is_null()) throw StepError("unknown class: " + class_name);
        const Variant value = instance;
        bind_result(step, value);
        return encode_value(value);
    }

    Json call(const Json &step) {
        const std::string target = string_field(step, "call");
        const std::string method = string_field(step, "method");
        // The conversion gives null when the variable holds something other than an object, such
        // as a number.
        Object *instance = lookup(target);
        if (!instance) throw StepError("not an instance: " + target);
        std::vector<Variant> args;
        if (auto it = step.find("args"); it != step.end()) {
            if (!it->is_array()) throw StepError("\"args\" must be an array");
            for (const Json &arg : *it) args.push_back(decode(arg));
        }
        const Variant keep_alive = lookup(target); // the call may free other references to the instance
        host::CallResult result = host::call_method(instance, method, args);
        if (!result.ok) throw StepError(result.error);
        // "as" may name the target itself; the variable is then replaced while keep_alive still
        // holds the instance.
        bind_result(step, result.value);
        return encode_value(result.value);
    }

    Json let(const Json &step) {
        const std::string name = string_field(step, "let");
        auto it = step.find("value");
        // Without "value" the name is bound to a null Variant, which lookup still finds.
        const Variant value = it == step.end() ? Variant() : decode(*it);
        variables_[name] = value;
        return encode_value(value);
    }

    Json free_instance(const Json &step) {
        const std::string name = string_field(step, "free");
        auto it = variables_.find(name);
        if (it == variables_.end()) throw StepError("unknown variable: " + name);
        variables_.erase(it); // the last reference going away runs the instance's destructor
        return nullptr;
    }
};

Json messages_json(const std::vector<host::Message> &messages) {
    Json out = Json::array();
    for (const host::Message &m : messages) out.push_back(Json::array({m.channel, m.text}));
    return out;
}

} // namespace

int run_script(const std::string &script_text, std::ostream &out, std::ostream &err) {
    Json script;
    try {
        script = Json::parse(script_text);
    } catch (const nlohmann::json::parse_error &e) {
        err << "ironquay run: the script is not valid JSON: " << e.what() << "\n";
        return 2;
    }
    if (!script.is_array()) {
        err << "ironquay run: the script must be a JSON array of steps\n";
        return 2;
    }
    // Runs before the first step so that the classes are registered when "new" asks for them;
    // messages from loading are then cleared to keep them off step 0.
    ensure_extension_loaded();
    host::clear_messages();
    ScriptRun run;
    for (size_t i = 0; i < script.size(); ++i) {
        Json line = Json::object();
        line["step"] = i;
        try {
            Json result = run.run_step(script[i]);
            line["result"] = std::move(result);
        } catch (const std::exception &e) {
            line["error"] = e.what();
        }
        // Taken outside the try block, so a step that failed still reports what was logged before
        // the error.
        line["messages"] = messages_json(host::take_messages());
        // Invalid UTF-8 in a result or message is replaced rather than thrown, since an exception
        // here would escape the loop and end the run. The indent of -1 keeps each step on one
        // line.
        out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    out.flush();
    return 0;
}

} // namespace ironquay::cli
