extends SceneTree
## The engine check, inside the engine: `godot --headless --path PROJECT -s res://engine_check.gd -- MANIFEST`.
## Runs every step script of the manifest (written by tests/engine/engine_check.py) through the classes as
## the engine binds them, writing one output per script for the driver to compare with `ironquay run`; then
## the checks only the engine can make: the classes as registered, every mesh array accepted by ArrayMesh
## without a message and with its fronts clockwise, and the classes used from WorkerThreadPool tasks at once.
## Writes RUN/engine-results.json: [{"name", "status": "pass"|"fail"|"skip", "detail"}].

const StepRunner := preload("res://step_runner.gd")
const MessageLog := preload("res://message_log.gd")

## The classes the addon registers. Their methods as registered are checked against the project's table by
## the engine build's registration check; here each method the engine binds must be run by some script.
const CLASSES := ["MPQManager", "WMOLoader", "ADTLoader", "ADTBaker", "BLPLoader", "M2Loader", "WDTLoader"]
## An object passes when at least this share of its triangles' area faces the way its vertex normals do.
## An inside-out object agrees on almost none of it; the real models agree on 89 % and more (their
## smoothed normals cross thin parts and creases), the sample client's objects on all of it.
const FRONT_SHARE := 0.75

var message_log := MessageLog.new()
var results: Array = []
var called := {}
var run_dir := ""


func _initialize() -> void:
	OS.add_logger(message_log)
	var args := OS.get_cmdline_user_args()
	if args.is_empty():
		printerr("engine_check.gd: give the manifest after --")
		quit(2)
		return
	var manifest: Dictionary = JSON.parse_string(FileAccess.get_file_as_string(args[0]))
	run_dir = manifest["run"]
	var started := Time.get_ticks_msec()
	for case in manifest["cases"]:
		run_case(case)
	print("engine check: %d step scripts in %d ms" % [manifest["cases"].size(), Time.get_ticks_msec() - started])
	check_registration()
	check_meshes(manifest["real_data"])
	check_threads()
	var out := FileAccess.open(run_dir + "/engine-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	OS.remove_logger(message_log)
	quit(0)


func record(name: String, passed: bool, detail: String) -> void:
	results.append({"name": name, "status": "pass" if passed else "fail", "detail": detail})


func run_case(case: Dictionary) -> void:
	var steps: Array = JSON.parse_string(FileAccess.get_file_as_string(case["script"]))
	var runner := StepRunner.new(message_log)
	var lines := runner.run(steps)
	called.merge(runner.called)
	var out := FileAccess.open(case["output"], FileAccess.WRITE)
	for line in lines:
		out.store_line(JSON.stringify(line, "", false))
	out.close()


func check_registration() -> void:
	var problems := []
	var methods := 0
	for name in CLASSES:
		if not ClassDB.class_exists(name) or ClassDB.get_parent_class(name) != &"RefCounted":
			problems.append("%s missing or not a RefCounted" % name)
			continue
		for method in ClassDB.class_get_method_list(name, true):
			methods += 1
			if not called.has(name + "." + method["name"]):
				problems.append("no step script calls %s.%s" % [name, method["name"]])
	record("registration", problems.is_empty(),
			("%d classes with %d methods, each called by the step scripts" % [CLASSES.size(), methods])
			if problems.is_empty() else "; ".join(problems))


# ----------------------------------------------------------------------------------------------- meshes

## Every mesh array the loaders give for the sample client and the real files, by where it comes from.
func mesh_sources(real_data: String) -> Dictionary:
	var sources := {}
	var extracted := run_dir + "/extracted"
	var adt := ADTLoader.new()
	var tiles := {}
	for path in DirAccess.get_files_at(extracted + "/World/Maps/SampleCoast"):
		if path.ends_with(".adt"):
			tiles["sample " + path] = extracted + "/World/Maps/SampleCoast/" + path
	var models := {"sample Tree.m2": extracted + "/World/SampleCoast/Doodads/Tree.m2"}
	var objects := {"sample Tower.wmo": extracted + "/World/SampleCoast/Buildings/Tower.wmo"}
	if not real_data.is_empty():
		for file in DirAccess.get_files_at(real_data + "/adt"):
			tiles["real " + file] = real_data + "/adt/" + file
		for file in DirAccess.get_files_at(real_data + "/m2"):
			if file.ends_with(".m2"):
				models["real " + file] = real_data + "/m2/" + file
		for file in DirAccess.get_files_at(real_data + "/wmo"):
			objects["real " + file] = real_data + "/wmo/" + file
	for name in tiles:
		var tile := adt.load_adt(tiles[name])
		sources[name + " ground"] = adt.get_ground_mesh_arrays(tile)
		var chunks: Array = tile.get("chunks", [])
		for c in [0, chunks.size() - 1] if chunks.size() > 0 else []:
			sources["%s chunk %d" % [name, c]] = adt.get_chunk_mesh_arrays(chunks[c])
		var liquids := adt.get_liquid_surfaces(tile)
		for i in liquids.size():
			sources["%s liquid %d" % [name, i]] = liquids[i]["arrays"]
	var m2 := M2Loader.new()
	for name in models:
		var model := m2.load_m2_animated(models[name])
		var surfaces := m2.get_batch_surfaces(model)
		for i in surfaces.size():
			sources["%s batch %d" % [name, i]] = surfaces[i]["arrays"]
		if not surfaces.is_empty():
			sources[name + " batch 0 alone"] = m2.get_batch_mesh_arrays(model, 0)
	var wmo := WMOLoader.new()
	for name in objects:
		var object := wmo.load_wmo(objects[name])
		for g in object.get("groups", []).size():
			var surfaces := wmo.get_group_surfaces(object, g)
			for i in surfaces.size():
				sources["%s group %d surface %d" % [name, g, i]] = surfaces[i]["arrays"]
			var liquid := wmo.get_group_liquid_surface(object, g)
			if not liquid.is_empty():
				sources["%s group %d liquid" % [name, g]] = liquid["arrays"]
	return sources


## How much of a surface faces the way its vertex normals do under the engine's rule (Plane(a, b, c) faces
## where a clockwise triangle is seen from): [agreeing area, judged area]; area, since a model's smoothed
## normals disagree with a few small creased triangles while an inside-out surface disagrees everywhere.
static func front_area(arrays: Array) -> Array:
	var vertices: PackedVector3Array = arrays[Mesh.ARRAY_VERTEX]
	var normals = arrays[Mesh.ARRAY_NORMAL]
	var indices = arrays[Mesh.ARRAY_INDEX]
	if normals == null or normals.is_empty():
		return [0.0, 0.0]
	if indices == null or indices.is_empty():
		indices = PackedInt32Array(range(vertices.size()))
	var judged := 0.0
	var agreeing := 0.0
	for t in range(0, indices.size() - 2, 3):
		var a := vertices[indices[t]]
		var b := vertices[indices[t + 1]]
		var c := vertices[indices[t + 2]]
		var area := (b - a).cross(c - a).length()
		if area < 1e-6:
			continue
		judged += area
		var normal: Vector3 = normals[indices[t]] + normals[indices[t + 1]] + normals[indices[t + 2]]
		if Plane(a, b, c).normal.dot(normal) > 0.0:
			agreeing += area
	return [agreeing, judged]


## The object a mesh source belongs to: a model, a world-object group, a tile's ground, chunk or liquid.
static func object_of(source: String) -> String:
	return source.get_slice(" surface ", 0).get_slice(" batch ", 0)


func check_meshes(real_data: String) -> void:
	message_log.start()
	var sources := mesh_sources(real_data)
	var loading_messages := message_log.take()
	var problems := []
	var surfaces := 0
	var objects := {}  # object -> [agreeing area, judged area]
	for name in sources:
		var arrays: Array = sources[name]
		if arrays.is_empty():
			problems.append("%s: no arrays" % name)
			continue
		var mesh := ArrayMesh.new()
		message_log.start()
		mesh.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
		var messages := message_log.take()
		if not messages.is_empty() or mesh.get_surface_count() != 1:
			problems.append("%s: %d surfaces, engine said %s" % [name, mesh.get_surface_count(), messages])
			continue
		surfaces += 1
		var area := front_area(mesh.surface_get_arrays(0))
		var totals: Array = objects.get_or_add(object_of(name), [0.0, 0.0])
		totals[0] += area[0]
		totals[1] += area[1]
	var lowest := 1.0
	var lowest_name := ""
	for object in objects:
		var totals: Array = objects[object]
		if totals[1] <= 0.0:
			problems.append("%s: no normals or no triangles to judge its fronts by" % object)
			continue
		var share: float = totals[0] / totals[1]
		if share < lowest:
			lowest = share
			lowest_name = object
		if share < FRONT_SHARE:
			problems.append("%s: only %.1f %% of its area faces clockwise" % [object, share * 100.0])
	record("mesh arrays in ArrayMesh", problems.is_empty() and surfaces > 0,
			("%d surfaces of %d objects accepted without a message, fronts clockwise (lowest: %s, %.2f %% of its area); loading said %d messages"
			% [surfaces, objects.size(), lowest_name, lowest * 100.0, loading_messages.size()])
			if problems.is_empty() else "; ".join(problems))
	if real_data.is_empty():
		results.append({"name": "mesh arrays of the real files", "status": "skip",
				"detail": "the real-data folder is missing"})


# ---------------------------------------------------------------------------------------------- threads

var _jobs: Array = []
var _digests: Array = []
var _shared_mpq: MPQManager


static func digest(value: Variant) -> String:
	var context := HashingContext.new()
	context.start(HashingContext.HASH_SHA256)
	if value is Image:
		context.update(value.get_data())
		context.update(var_to_bytes([value.get_width(), value.get_height(), value.get_format()]))
	else:
		context.update(var_to_bytes(value))
	return context.finish().hex_encode()


## One unit of work a game would give a worker: each builds its own loader, and the archive jobs share
## one manager, as the classes' documentation allows.
func job(kind: int) -> Variant:
	var extracted := run_dir + "/extracted"
	match kind:
		0:
			var adt := ADTLoader.new()
			var tile := adt.load_adt_from_bytes(_shared_mpq.read_file("World\\Maps\\SampleCoast\\SampleCoast_31_31.adt"))
			return [tile, adt.get_ground_mesh_arrays(tile), adt.get_liquid_surfaces(tile)]
		1:
			var m2 := M2Loader.new()
			var model := m2.load_m2_animated(extracted + "/World/SampleCoast/Doodads/Tree.m2")
			return [model, m2.get_batch_surfaces(model)]
		2:
			var wmo := WMOLoader.new()
			var object := wmo.load_wmo(extracted + "/World/SampleCoast/Buildings/Tower.wmo")
			return [object, wmo.get_group_surfaces(object, 0), wmo.get_group_liquid_surface(object, 0)]
		3:
			return BLPLoader.new().load_image_from_bytes(_shared_mpq.read_file("Tileset\\SampleCoast\\Rock.blp"))
		4:
			var tile := ADTLoader.new().load_adt(extracted + "/World/Maps/SampleCoast/SampleCoast_32_31.adt")
			return ADTBaker.new().bake_tile_albedo(tile, {}, extracted, 256)
		5:
			return [_shared_mpq.list_files("*.blp"), WDTLoader.new().load_wdt_from_bytes(
					_shared_mpq.read_file("World\\Maps\\SampleCoast\\SampleCoast.wdt"))]
	return null


const JOB_KINDS := 6


func _run_job(index: int) -> void:
	_digests[index] = digest(job(_jobs[index]))


func check_threads() -> void:
	_shared_mpq = MPQManager.new()
	message_log.start()
	_shared_mpq.open_client(run_dir + "/client", "enUS")
	var alone := []
	for kind in JOB_KINDS:
		alone.append(digest(job(kind)))
	message_log.take()
	var rounds := 8
	_jobs = []
	for i in JOB_KINDS * rounds:
		_jobs.append(i % JOB_KINDS)
	_digests = []
	_digests.resize(_jobs.size())
	message_log.start()
	var started := Time.get_ticks_usec()
	var group := WorkerThreadPool.add_group_task(_run_job, _jobs.size(), -1, true, "ironquay engine check")
	WorkerThreadPool.wait_for_group_task_completion(group)
	var elapsed := (Time.get_ticks_usec() - started) / 1000.0
	var messages := message_log.take()
	var wrong := []
	for i in _jobs.size():
		if _digests[i] != alone[_jobs[i]]:
			wrong.append("job %d (kind %d)" % [i, _jobs[i]])
	var errors := messages.filter(func(m): return m[0] != "print")
	record("classes from WorkerThreadPool tasks", wrong.is_empty() and errors.is_empty(),
			("%d tasks of %d kinds with %d processors in %.0f ms, every result equal to one thread's" %
			[_jobs.size(), JOB_KINDS, OS.get_processor_count(), elapsed]) if wrong.is_empty() and errors.is_empty()
			else "differ from one thread's: %s; messages: %s" % [wrong, errors])
	_shared_mpq = null
