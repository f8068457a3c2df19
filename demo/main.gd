extends Node

# Opens a client, reads one terrain tile and bakes its albedo. Set CLIENT_DIR to an installed client.
const CLIENT_DIR := "/path/to/client"
const LOCALE := "enUS"
const TILE := "World\\Maps\\Continent\\Continent_32_48.adt"

func _ready() -> void:
	var mpq := MPQManager.new()
	if mpq.open_client(CLIENT_DIR, LOCALE) == 0:
		return
	var tile: Dictionary = ADTLoader.new().load_adt_from_bytes(mpq.read_file(TILE))
	var textures_dir := OS.get_user_data_dir() + "/extracted"
	for name in tile["textures"]:
		mpq.extract_file(name, textures_dir + "/" + name.replace("\\", "/"))
	var cache := {}
	var albedo: Image = ADTBaker.new().bake_tile_albedo(tile, cache, textures_dir, 1024)
	if albedo:
		albedo.save_png(OS.get_user_data_dir() + "/albedo.png")
		print("baked ", albedo.get_width(), "x", albedo.get_height(), " from ", cache.size(), " textures")
