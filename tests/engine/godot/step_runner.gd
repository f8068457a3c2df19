extends RefCounted
## Runs a step script (the steps of `ironquay run`: new, call, let, show, free) against the classes as the
## engine has them, and gives one line per step: {"step", "result" or "error", "messages"}. The runner's own
## refusals (an unknown variable, class or step) use the runner's texts; everything a call does, including
## what the engine's binding says of it, comes from the engine.

const TypedValues := preload("res://typed_values.gd")

var _log
var _variables := {}
## "Class.method" of every call made, for the check that the scripts reach every bound method.
var called := {}


func _init(message_log) -> void:
	_log = message_log


func run(steps: Array) -> Array:
	var lines := []
	for i in steps.size():
		_log.start()
		var outcome := _run_step(steps[i])
		var line := {"step": {"@i": str(i)}}
		if outcome.has("error"):
			line["error"] = outcome["error"]
		else:
			line["result"] = TypedValues.encode(outcome["value"])
		line["messages"] = _log.take()
		lines.append(line)
	return lines


func _lookup(name: Variant) -> Variant:
	return _variables[name]


func _run_step(step: Variant) -> Dictionary:
	if not step is Dictionary:
		return {"error": "a step must be a JSON object"}
	for name in ["new", "call", "let", "show", "free"]:
		if step.has(name) and step[name] is String:
			return call("_step_" + name, step)
		if step.has(name):
			return {"error": "\"%s\" needs a name" % name}
	return {"error": "unknown step: expected one of \"new\", \"call\", \"let\", \"show\", \"free\""}


func _missing(names: Array) -> String:
	for name in names:
		if not _variables.has(name):
			return name
	return ""


## The variables a value names, so that an unknown one is refused before anything runs.
func _names_in(json: Variant, into: Array) -> Array:
	if json is Array:
		for item in json:
			_names_in(item, into)
	elif json is Dictionary:
		if json.has("@var"):
			into.append(json["@var"])
		else:
			for key in json:
				_names_in(json[key], into)
	return into


func _bind(step: Dictionary, value: Variant) -> void:
	if step.has("as"):
		_variables[step["as"]] = value


func _step_new(step: Dictionary) -> Dictionary:
	var class_name_: String = step["new"]
	if not ClassDB.class_exists(class_name_) or not ClassDB.can_instantiate(class_name_):
		return {"error": "unknown class: " + class_name_}
	var instance: Object = ClassDB.instantiate(class_name_)
	_bind(step, instance)
	return {"value": instance}


func _step_call(step: Dictionary) -> Dictionary:
	var target: String = step["call"]
	if not _variables.has(target):
		return {"error": "unknown variable: " + target}
	var instance = _variables[target]
	if not instance is Object:
		return {"error": "not an instance: " + target}
	var missing := _missing(_names_in(step.get("args", []), []))
	if not missing.is_empty():
		return {"error": "unknown variable: " + missing}
	var args: Array = TypedValues.decode(step.get("args", []), _lookup)
	called[instance.get_class() + "." + step["method"]] = true
	var value: Variant = instance.callv(step["method"], args)
	_bind(step, value)
	return {"value": value}


func _step_let(step: Dictionary) -> Dictionary:
	var missing := _missing(_names_in(step.get("value"), []))
	if not missing.is_empty():
		return {"error": "unknown variable: " + missing}
	var value: Variant = TypedValues.decode(step.get("value"), _lookup)
	_variables[step["let"]] = value
	return {"value": value}


func _step_show(step: Dictionary) -> Dictionary:
	if not _variables.has(step["show"]):
		return {"error": "unknown variable: " + step["show"]}
	return {"value": _variables[step["show"]]}


func _step_free(step: Dictionary) -> Dictionary:
	if not _variables.has(step["free"]):
		return {"error": "unknown variable: " + step["free"]}
	_variables.erase(step["free"])
	return {"value": null}
