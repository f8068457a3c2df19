extends SceneTree
## The demo in the engine, rendered: `godot --path DEMO -s res://demo_check.gd -- --client DIR --out DIR`
## (a copy of demo/ with the addon installed). Runs main.tscn on the sample client until the streamer has
## every tile of the map in the tree, checks the nodes, surfaces and instances of the tile holding the tower
## against what that tile places (read with the loaders directly), and writes one picture of it,
## OUT/demo.png, with the check's result in OUT/demo-results.json.

const MessageLog := preload("res://message_log.gd")
const TOWER_TILE := Vector2i(31, 31)
const MAP_TILES := 4
const FRAMES_AFTER_LOADING := 8
const GIVE_UP_MSEC := 60000

var scene: Node3D
var frames_loaded := 0
var out_dir := ""
var results: Array = []
var message_log := MessageLog.new()
var started := 0


func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	out_dir = args[args.find("--out") + 1]
	OS.add_logger(message_log)
	message_log.start()
	started = Time.get_ticks_msec()
	scene = load("res://main.tscn").instantiate()
	root.add_child(scene)


func _process(_delta: float) -> bool:
	var streamer = scene.streamer
	var loaded: bool = streamer.tiles_loaded == MAP_TILES and streamer.tiles_queued == 0
	frames_loaded += 1 if loaded else 0
	var late := Time.get_ticks_msec() - started > GIVE_UP_MSEC
	if frames_loaded < FRAMES_AFTER_LOADING and not late:
		return false
	var messages: Array = message_log.take()
	if loaded:
		check_contents(messages)
	else:
		record("demo scene contents", false, "after %d ms the streamer has %d of %d tiles (%d queued); engine messages: %s"
				% [GIVE_UP_MSEC, streamer.tiles_loaded, MAP_TILES, streamer.tiles_queued, messages])
	check_picture()
	var out := FileAccess.open(out_dir + "/demo-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	OS.remove_logger(message_log)
	return true


func record(name: String, passed: bool, detail: String) -> void:
	results.append({"name": name, "status": "pass" if passed else "fail", "detail": detail})


## What the tile asks for, read with the loaders directly: its liquids, a world object per placement with
## its non-empty groups, and a model instance per model placement and per doodad of the sets a placement shows.
func expected(client: String, tile_name: String) -> Dictionary:
	var mpq := MPQManager.new()
	mpq.open_client(client, "enUS")
	var adt := ADTLoader.new()
	var tile: Dictionary = adt.load_ground_from_bytes(mpq.read_file(tile_name))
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
	var model_surfaces := 0
	for model in models:
		var m2 := M2Loader.new()
		var loaded: Dictionary = m2.load_m2_from_bytes(mpq.read_file(model), mpq.read_file(model.get_basename() + "00.skin"))
		model_surfaces += m2.get_batch_surfaces(loaded).size()
	return {"liquids": tile["liquids"].size(), "world_objects": tile["wmo_placements"].size(),
			"groups": groups, "group_surfaces": group_surfaces, "model_instances": instances,
			"model_surfaces": model_surfaces}


func check_contents(messages: Array) -> void:
	var found := {"liquids": 0, "world_objects": 0, "groups": 0, "group_surfaces": 0, "model_instances": 0,
			"model_surfaces": 0}
	var streamer = scene.streamer
	var tile_node: Node3D = streamer.get_node_or_null("%s_%d_%d" % [streamer.map_name, TOWER_TILE.x, TOWER_TILE.y])
	if tile_node == null:
		record("demo scene contents", false, "no node for tile %s under the streamer" % TOWER_TILE)
		return
	var model_meshes := {}
	var ground_surfaces := -1
	var near_ground := false
	for child in tile_node.get_children():
		if child.name == &"Ground":
			ground_surfaces = child.mesh.get_surface_count()
			near_ground = child.material_override is ShaderMaterial
		elif child.name == &"Liquids":
			found["liquids"] += child.mesh.get_surface_count()
		elif child.get_class() == "Node3D":
			found["world_objects"] += 1
			for part in child.get_children():
				if part is MeshInstance3D and part.transform == Transform3D.IDENTITY:
					found["groups"] += 1
					found["group_surfaces"] += part.mesh.get_surface_count()
	for node in tile_node.find_children("*", "MultiMeshInstance3D", true, false):
		found["model_instances"] += node.multimesh.instance_count
		model_meshes[node.multimesh.mesh] = true
	for node in tile_node.find_children("*", "MeshInstance3D", true, false):
		if node.transform != Transform3D.IDENTITY:
			found["model_instances"] += 1
			model_meshes[node.mesh] = true
	for mesh in model_meshes:
		found["model_surfaces"] += mesh.get_surface_count()
	var wanted := expected(scene.client_dir(), "World\\Maps\\%s\\%s_%d_%d.adt" % [streamer.map_name, streamer.map_name, TOWER_TILE.x, TOWER_TILE.y])
	var errors := messages.filter(func(m): return m[0] != "print")
	var passed: bool = found == wanted and ground_surfaces == 1 and near_ground and errors.is_empty()
	record("demo scene contents", passed,
			"%d tiles streamed; tile %s: ground of 1 surface in its layers, %s; engine messages: %s"
			% [streamer.tiles_loaded, TOWER_TILE, found, errors] if passed
			else "tile %s holds %s (ground surfaces %d, drawn from its layers: %s), it places %s; engine messages: %s"
			% [TOWER_TILE, found, ground_surfaces, near_ground, wanted, errors])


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
