extends SceneTree
## The demo scene in the engine, rendered: `godot --path DEMO -s res://demo_check.gd -- --client DIR --out DIR`
## (a copy of demo/ with the addon installed). Builds main.tscn from the sample client, checks the nodes,
## surfaces and instances it holds against what the client's tile places, and writes one picture of it,
## OUT/demo.png, with the check's result in OUT/demo-results.json.

const MessageLog := preload("res://message_log.gd")
const FRAMES_BEFORE_PICTURE := 8

var scene: Node3D
var frames := 0
var out_dir := ""
var results: Array = []
var message_log := MessageLog.new()


func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	out_dir = args[args.find("--out") + 1]
	OS.add_logger(message_log)
	message_log.start()
	scene = load("res://main.tscn").instantiate()
	root.add_child(scene)


func _process(_delta: float) -> bool:
	frames += 1
	if frames < FRAMES_BEFORE_PICTURE:
		return false
	var messages: Array = message_log.take()
	check_contents(messages)
	check_picture()
	var out := FileAccess.open(out_dir + "/demo-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	OS.remove_logger(message_log)
	return true


func record(name: String, passed: bool, detail: String) -> void:
	results.append({"name": name, "status": "pass" if passed else "fail", "detail": detail})


## What the tile asks for, read with the loaders directly: the ground, its liquids, a world object per
## placement with its non-empty groups, and a model instance per model placement and per doodad of the
## sets a placement shows.
func expected(client: String) -> Dictionary:
	var mpq := MPQManager.new()
	mpq.open_client(client, "enUS")
	var adt := ADTLoader.new()
	var tile := adt.load_adt_from_bytes(mpq.read_file(scene.TILE))
	var instances: int = tile["m2_placements"].size()
	var groups := 0
	var group_surfaces := 0
	var models := {}  # every model the tile and its world objects' shown doodad sets name
	for placement in tile["m2_placements"]:
		models[tile["m2_names"][placement["name_id"]]] = true
	for placement in tile["wmo_placements"]:
		var name: String = tile["wmo_names"][placement["name_id"]]
		var group_bytes := []
		while mpq.has_file("%s_%03d.wmo" % [name.get_basename(), group_bytes.size()]):
			group_bytes.append(mpq.read_file("%s_%03d.wmo" % [name.get_basename(), group_bytes.size()]))
		var wmo := WMOLoader.new()
		var object := wmo.load_wmo_from_bytes(mpq.read_file(name), group_bytes)
		for g in object["groups"].size():
			if object["groups"][g].is_empty():
				continue
			groups += 1
			group_surfaces += wmo.get_group_surfaces(object, g).size()
			group_surfaces += 0 if wmo.get_group_liquid_surface(object, g).is_empty() else 1
		for index in ([0, placement["doodad_set"]] if placement["doodad_set"] != 0 else [0]):
			var doodad_set: Dictionary = object["doodad_sets"][index]
			instances += doodad_set["count"]
			for d in range(doodad_set["start"], doodad_set["start"] + doodad_set["count"]):
				models[object["doodad_placements"][d]["name"]] = true
	# The demo extracts each model beside its skin; what it extracted is read here with the loader alone.
	var model_surfaces := 0
	for model in models:
		var m2 := M2Loader.new()
		model_surfaces += m2.get_batch_surfaces(m2.load_m2(scene.extracted + "/" + model.replace("\\", "/"))).size()
	return {"liquids": adt.get_liquid_surfaces(tile).size(), "world_objects": tile["wmo_placements"].size(),
			"groups": groups, "group_surfaces": group_surfaces, "model_instances": instances,
			"model_surfaces": model_surfaces}


func check_contents(messages: Array) -> void:
	var found := {"liquids": 0, "world_objects": 0, "groups": 0, "group_surfaces": 0, "model_instances": 0,
			"model_surfaces": 0}
	var model_meshes := {}
	var ground_surfaces := -1
	for child in scene.get_children():
		if child is MeshInstance3D and ground_surfaces < 0:
			ground_surfaces = child.mesh.get_surface_count()
		elif child is MeshInstance3D and child.transform == Transform3D.IDENTITY:
			found["liquids"] += 1
		elif child.get_class() == "Node3D":
			found["world_objects"] += 1
			for part in child.get_children():
				if part is MeshInstance3D and part.transform == Transform3D.IDENTITY:
					found["groups"] += 1
					found["group_surfaces"] += part.mesh.get_surface_count()
	for node in scene.find_children("*", "MultiMeshInstance3D", true, false):
		found["model_instances"] += node.multimesh.instance_count
		model_meshes[node.multimesh.mesh] = true
	for node in scene.find_children("*", "MeshInstance3D", true, false):
		if node.transform != Transform3D.IDENTITY:
			found["model_instances"] += 1
			model_meshes[node.mesh] = true
	for mesh in model_meshes:
		found["model_surfaces"] += mesh.get_surface_count()
	var wanted := expected(scene.client_dir())
	var errors := messages.filter(func(m): return m[0] != "print")
	record("demo scene contents", found == wanted and ground_surfaces == 1 and errors.is_empty(),
			"ground of 1 surface, %s; engine messages: %s" % [found, errors] if found == wanted
			else "holds %s (ground surfaces %d), the tile places %s; engine messages: %s"
			% [found, ground_surfaces, wanted, errors])


func check_picture() -> void:
	var image := root.get_texture().get_image()
	var path := out_dir + "/demo.png"
	image.save_png(path)
	# A picture of the scene has the ground's many colours; a failed render is one flat colour.
	var colours := {}
	for y in range(0, image.get_height(), 8):
		for x in range(0, image.get_width(), 8):
			colours[image.get_pixel(x, y).to_rgba32()] = true
	record("demo scene picture", colours.size() > 64,
			"%s, %d×%d, %d colours in a sample of its pixels" % [path, image.get_width(), image.get_height(), colours.size()])
