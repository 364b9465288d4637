/*
 * Builds the fixed descriptions of the eight wiki sections and hands them out as shared read-only
 * objects. A make function fills a SectionSpec with the table, the column lists to load, the text
 * keys, and the inputs, chips and field cards. The four sections with server ids start from
 * serverSection and then add to or override what it set. Each accessor keeps its spec in a
 * function-local static, allSections gathers their addresses, and sectionBySlug searches that
 * list. blankForm goes the other way, turning a spec into an empty JSON record whose keys are the
 * columns the spec names.
 */
#include "wiki/sections.hpp"

namespace mirelo::wiki {

namespace {

// Field cards whose label and placeholder keys are "<area>.f_<name>" and "<area>.f_<name>_ph".
std::vector<FieldSpec> fieldCards(const std::string& area, std::vector<std::pair<std::string, std::string>> list) {
  // The output keeps the order of the input list, so the order of the pairs in a section is the
  // order of its cards. The column and the key are separate because they can differ: for area
  // "characters", the pair skill_or_magic and skill gives column skill_or_magic, label
  // wiki.characters.f_skill and placeholder wiki.characters.f_skill_ph.
  std::vector<FieldSpec> out;
  // The list is taken by value, so these references point into the function's own copy and not
  // into the caller's data.
  for (auto& [column, key] : list)
    out.push_back({column, "wiki." + area + ".f_" + key, "wiki." + area + ".f_" + key + "_ph"});
  return out;
}

// Sets no mapper and loads with "*", so the column names appear only in the inputs, chips and
// cards below. A misspelt column here would also become a wrong key in the record that blankForm
// builds.
SectionSpec makeCharacters() {
  SectionSpec s;
  s.slug = "personajes";
  s.table = "wiki_characters";
  s.idKind = IdKind::Client;
  s.userRule = UserRule::SessionRequired;
  // Besides describing the picture, this value makes blankForm add image_url, cover_url and
  // image_pos_x to a new record.
  s.picture = PictureKind::Portrait;
  // Both attempts ask for all columns and differ only in the second value, which the first leaves
  // at its default.
  s.listAttempts = {{"*"}, {"*", "id"}};
  s.searchFields = {"name"};
  s.subtitleField = "role";
  s.listHeading = "wiki.characters.list_heading";
  s.searchPlaceholder = "wiki.characters.search_ph";
  s.addLabel = "wiki.characters.add_character";
  s.emptyList = "wiki.characters.empty_list";
  s.defaultTitle = "wiki.characters.detail_default_title";
  s.placeholder = "wiki.characters.placeholder_select";
  s.noProjectKey = "wiki.common.err_no_project";
  s.nameRequiredKey = "wiki.characters.err_name_required";
  s.saveLog = "Error guardando personaje:";
  s.confirmTitle = "confirm_dialog.delete_character.title";
  s.confirmMessage = "confirm_dialog.delete_character.message";
  s.largeHeading = false;
  s.headInputs = {{"name", "wiki.characters.ph_name"},
                  {"role", "wiki.characters.ph_role"},
                  {"epithets", "wiki.characters.ph_epithets"},
                  {"age", "wiki.characters.ph_age"},
                  {"lineage", "wiki.characters.ph_lineage", true}};
  s.headTwoColumns = true;
  // The chips reuse columns that are already head inputs, so they add no keys of their own to a
  // blank form. A chip for a column with no input or card would have no entry there.
  s.chips = {{"epithets", "wiki.characters.chip_epithets"},
             {"age", "wiki.characters.chip_age"},
             {"lineage", "wiki.characters.chip_lineage"}};
  s.fields = fieldCards("characters", {{"appearance", "appearance"},
                                       {"personality", "personality"},
                                       {"motivations", "motivations"},
                                       {"need", "need"},
                                       {"flaw", "flaw"},
                                       {"ghost", "ghost"},
                                       {"bond", "bond"},
                                       {"voice", "voice"},
                                       {"skill_or_magic", "skill"},
                                       {"belonging", "belonging"},
                                       {"arc_start", "arc_start"},
                                       {"arc_catalyst", "arc_catalyst"},
                                       {"arc_end", "arc_end"}});
  return s;
}

// Follows the same pattern as the characters, with a cover in place of a portrait and no chips.
// Its slug is also tested by name in blankForm, which adds an etymology key that none of the
// inputs or cards below mention.
SectionSpec makeLocations() {
  SectionSpec s;
  s.slug = "localizaciones";
  s.table = "wiki_locations";
  s.idKind = IdKind::Client;
  s.userRule = UserRule::SessionRequired;
  s.picture = PictureKind::Cover;
  s.listAttempts = {{"*"}, {"*", "id"}};
  s.searchFields = {"name"};
  s.subtitleField = "type";
  s.listHeading = "wiki.locations.list_heading";
  s.searchPlaceholder = "wiki.locations.search_ph";
  s.addLabel = "wiki.locations.add";
  s.emptyList = "wiki.locations.empty_list";
  s.defaultTitle = "wiki.locations.detail_default_title";
  s.placeholder = "wiki.locations.placeholder_select";
  s.noProjectKey = "wiki.common.err_no_project";
  s.nameRequiredKey = "wiki.locations.err_name_required";
  s.saveLog = "Error guardando localización:";
  s.confirmTitle = "confirm_dialog.delete_location.title";
  s.confirmMessage = "confirm_dialog.delete_location.message";
  s.largeHeading = false;
  s.headInputs = {{"name", "wiki.locations.ph_place_name"}, {"type", "wiki.locations.ph_type"}};
  s.headTwoColumns = true;
  s.headSubtitleField = "type";
  // Many keys here are shorter than their columns or differ from them: economy, for instance,
  // takes its texts from wiki.locations.f_economy_visual. Renaming a column must leave the key
  // alone, or the card looks up a text under another name.
  s.fields = fieldCards("locations", {{"vibe", "vibe"},
                                      {"narrative_function", "narrative"},
                                      {"description", "description"},
                                      {"sensory_details", "sensory"},
                                      {"landmarks", "landmarks"},
                                      {"climate", "climate"},
                                      {"history_culture", "history"},
                                      {"historical_scar", "scar"},
                                      {"laws_taboos", "laws"},
                                      {"population_power", "population"},
                                      {"hazards", "hazards"},
                                      {"economy", "economy_visual"},
                                      {"secrets", "secrets"}});
  return s;
}

// Differs from the other client-id sections in its rules: no user rule, a single load attempt, its
// own missing-project text, and a save alert based on the backend message. It leaves saveLog at
// its default.
SectionSpec makePower() {
  SectionSpec s;
  s.slug = "poder";
  s.table = "power_systems";
  s.idKind = IdKind::Client;
  s.userRule = UserRule::None;
  // The columns are named one by one, so a new input or card needs its column added here too. The
  // list holds id, the five head inputs and the fifteen card columns, 21 in all. The pieces are
  // joined into one string by the compiler, so the comma at the end of a piece must stay, or two
  // column names would merge.
  s.listAttempts = {
      {"id,name,type,description,rules,limitations,origin,access_rules,catalyst,capabilities,cost,"
       "visual_manifestation,sensory_immersion,physical_mark,classification,fuel,power_scale,"
       "dangers_of_abuse,social_status,economic_impact,warfare_impact"}};
  s.searchFields = {"name"};
  s.subtitleField = "type";
  s.mapper = toWikiPowerSystem;
  s.listHeading = "wiki.power.list_heading";
  s.searchPlaceholder = "wiki.power.search_ph";
  s.addLabel = "wiki.power.add_system";
  s.emptyList = "wiki.power.empty_list";
  s.defaultTitle = "wiki.power.detail_default_title";
  s.placeholder = "wiki.power.placeholder_select";
  s.noProjectKey = "wiki.common.err_wiki_context";
  s.nameRequiredKey = "wiki.power.err_name_required";
  s.saveAlert = SaveAlert::BackendMessage;
  s.confirmTitle = "confirm_dialog.delete_power_system.title";
  s.confirmMessage = "confirm_dialog.delete_power_system.message";
  s.largeHeading = false;
  s.headInputs = {{"name", "wiki.power.ph_name"},
                  {"type", "wiki.power.ph_type"},
                  {"classification", "wiki.power.ph_classification"},
                  {"power_scale", "wiki.power.ph_power_scale"},
                  {"fuel", "wiki.power.ph_fuel", true}};
  s.headTwoColumns = true;
  s.headSubtitleField = "type";
  s.chips = {{"classification", "wiki.power.chip_classification"},
             {"power_scale", "wiki.power.chip_scale"},
             {"fuel", "wiki.power.chip_fuel"}};
  s.fields = fieldCards("power", {{"description", "description"},
                                  {"origin", "origin"},
                                  {"access_rules", "access"},
                                  {"catalyst", "catalyst"},
                                  {"capabilities", "capabilities"},
                                  {"rules", "rules"},
                                  {"limitations", "limitations"},
                                  {"cost", "cost"},
                                  {"dangers_of_abuse", "dangers"},
                                  {"visual_manifestation", "visual"},
                                  {"sensory_immersion", "sensory"},
                                  {"physical_mark", "mark"},
                                  {"social_status", "social"},
                                  {"economic_impact", "economy"},
                                  {"warfare_impact", "warfare"}});
  return s;
}

// Uses client ids like the three sections above, but lays out its inputs like the server-id
// sections below: only the name is a head input and the rest go in secondInputs, while
// largeHeading keeps its default.
SectionSpec makeFactions() {
  SectionSpec s;
  s.slug = "facciones";
  s.table = "wiki_factions";
  s.idKind = IdKind::Client;
  s.userRule = UserRule::CurrentOrNull;
  // The two lists are the same except that the second leaves out user_id. A column added to one
  // has to be added to the other, or the loaded records would differ depending on which attempt
  // supplied them.
  s.listAttempts = {{"id,project_id,user_id,name,aliases,sigil_colors,motto,public_objective,hidden_agenda,core_values,"
                     "hierarchy,entry_requirements,resources_assets,uniform_fashion,headquarters,unique_customs"},
                    {"id,project_id,name,aliases,sigil_colors,motto,public_objective,hidden_agenda,core_values,"
                     "hierarchy,entry_requirements,resources_assets,uniform_fashion,headquarters,unique_customs"}};
  s.searchFields = {"name"};
  s.subtitleField = "motto";
  s.mapper = toWikiFaction;
  s.listHeading = "wiki.factions.list_heading";
  s.searchPlaceholder = "wiki.factions.search_ph";
  s.addLabel = "wiki.common.add";
  s.emptyList = "wiki.factions.empty_list";
  s.defaultTitle = "wiki.factions.detail_default_title";
  s.placeholder = "wiki.factions.placeholder_body";
  s.noProjectKey = "wiki.common.err_no_project";
  s.nameRequiredKey = "wiki.factions.err_name_required";
  s.saveAlert = SaveAlert::UnknownUnlessNetwork;
  s.saveLog = "Error guardando facción:";
  s.confirmTitle = "confirm_dialog.delete_faction.title";
  s.confirmMessage = "confirm_dialog.delete_faction.message";
  s.headInputs = {{"name", "wiki.factions.ph_name"}};
  s.secondInputs = {{"aliases", "wiki.factions.ph_alias"},
                    {"sigil_colors", "wiki.factions.ph_sigil"},
                    {"motto", "wiki.factions.ph_motto", true}};
  s.secondTwoColumns = true;
  s.chips = {{"aliases", "wiki.factions.chip_alias"},
             {"sigil_colors", "wiki.factions.chip_sigil"},
             {"motto", "wiki.factions.chip_motto"}};
  s.fields = fieldCards("factions", {{"public_objective", "public"},
                                     {"hidden_agenda", "hidden"},
                                     {"core_values", "values"},
                                     {"hierarchy", "hierarchy"},
                                     {"entry_requirements", "entry"},
                                     {"resources_assets", "resources"},
                                     {"uniform_fashion", "uniform"},
                                     {"headquarters", "hq"},
                                     {"unique_customs", "customs"}});
  return s;
}

// The four backend-id sections share their storage rules.
SectionSpec serverSection(std::string slug, std::string table, std::string area, std::string columns,
                          std::string columnsWithoutUser) {
  // Only the shared part is set here. The caller still has to supply the search fields, mapper,
  // add label, placeholder, save log and confirmation texts, plus any inputs and cards. Anything
  // it assigns afterwards replaces the value given here.
  SectionSpec s;
  s.slug = std::move(slug);
  // Copied and not moved, because table is read again below to build loadLog.
  s.table = table;
  s.idKind = IdKind::Server;
  s.userRule = UserRule::CurrentOrNull;
  s.resolvesProjectId = true;
  s.listAttempts = {{std::move(columns)}, {std::move(columnsWithoutUser)}};
  s.noProjectKey = "wiki.common.err_no_project_route";
  // For table wiki_flora this gives "wiki_flora select:".
  s.loadLog = table + " select:";
  // The area, not the slug, forms the text keys, and the two can differ: the artifacts section has
  // slug objetos_legendarios but keys such as wiki.artifacts.list_heading.
  s.listHeading = "wiki." + area + ".list_heading";
  s.searchPlaceholder = "wiki." + area + ".search_ph";
  s.emptyList = "wiki." + area + ".empty_list";
  s.defaultTitle = "wiki." + area + ".detail_default_title";
  s.nameRequiredKey = "wiki." + area + ".err_name_required";
  return s;
}

// The common_names column serves as search field, subtitle, second input and chip, so it has no
// card. The four cards cover the remaining descriptive columns of the load lists.
SectionSpec makeBestiary() {
  SectionSpec s = serverSection("bestiario", "wiki_bestiary", "bestiary",
                                "id,project_id,user_id,name,common_names,anatomy,habitat,strengths_weaknesses,drops",
                                "id,project_id,name,common_names,anatomy,habitat,strengths_weaknesses,drops");
  s.searchFields = {"name", "common_names"};
  s.subtitleField = "common_names";
  s.mapper = toWikiBestiaryEntry;
  s.addLabel = "wiki.bestiary.add";
  s.placeholder = "wiki.bestiary.placeholder_body";
  s.saveLog = "Error guardando bestiario:";
  s.confirmTitle = "confirm_dialog.delete_bestiary.title";
  s.confirmMessage = "confirm_dialog.delete_bestiary.message";
  s.headInputs = {{"name", "wiki.bestiary.ph_taxon"}};
  s.secondInputs = {{"common_names", "wiki.bestiary.ph_common_input"}};
  s.chips = {{"common_names", "wiki.bestiary.chip_common"}};
  s.fields = fieldCards(
      "bestiary", {{"anatomy", "anatomy"}, {"habitat", "habitat"}, {"strengths_weaknesses", "sw"}, {"drops", "drops"}});
  return s;
}

// Here appearance takes the role that common_names has in the bestiary. Its input borrows the key
// wiki.flora.f_appearance, which has the form of a card label although there is no appearance
// card.
SectionSpec makeFlora() {
  SectionSpec s = serverSection("flora", "wiki_flora", "flora",
                                "id,project_id,user_id,name,appearance,properties,rarity,preparation",
                                "id,project_id,name,appearance,properties,rarity,preparation");
  s.searchFields = {"name", "appearance"};
  s.subtitleField = "appearance";
  s.mapper = toWikiFloraEntry;
  s.addLabel = "wiki.flora.add";
  s.placeholder = "wiki.flora.placeholder_body";
  s.saveLog = "Error guardando flora:";
  s.confirmTitle = "confirm_dialog.delete_flora.title";
  s.confirmMessage = "confirm_dialog.delete_flora.message";
  s.headInputs = {{"name", "wiki.flora.ph_name"}};
  s.secondInputs = {{"appearance", "wiki.flora.f_appearance"}};
  s.chips = {{"appearance", "wiki.flora.chip_appearance"}};
  s.fields = fieldCards("flora", {{"properties", "properties"}, {"rarity", "rarity"}, {"preparation", "preparation"}});
  return s;
}

SectionSpec makeArtifacts() {
  SectionSpec s =
      serverSection("objetos_legendarios", "wiki_artifacts", "artifacts",
                    "id,project_id,user_id,name,aliases,origin,visual_description,powers,curse_price,current_owner",
                    "id,project_id,name,aliases,origin,visual_description,powers,curse_price,current_owner");
  // Adds a third attempt after the two explicit lists from serverSection. It must come after that
  // call, which assigns the whole vector.
  s.listAttempts.push_back({"*"});
  s.searchFields = {"name", "aliases", "origin"};
  s.subtitleField = "aliases";
  s.mapper = toWikiArtifact;
  s.addLabel = "wiki.common.add";
  s.placeholder = "wiki.artifacts.placeholder_long";
  s.saveLog = "Error guardando artefacto:";
  s.confirmTitle = "confirm_dialog.delete_artifact.title";
  s.confirmMessage = "confirm_dialog.delete_artifact.message";
  s.headInputs = {{"name", "wiki.artifacts.ph_name"}};
  s.secondInputs = {{"aliases", "wiki.artifacts.ph_aliases"}, {"origin", "wiki.artifacts.ph_origin"}};
  s.secondTwoColumns = true;
  s.chips = {{"aliases", "wiki.artifacts.chip_aliases"}, {"origin", "wiki.artifacts.chip_origin"}};
  s.fields = fieldCards(
      "artifacts",
      {{"visual_description", "visual"}, {"powers", "powers"}, {"curse_price", "curse"}, {"current_owner", "owner"}});
  return s;
}

// The one section whose records are named by title instead of name. It has no inputs, chips or
// cards, so blankForm gets title from nameField and adds content through a test on the slug.
SectionSpec makeFreeNotes() {
  SectionSpec s =
      serverSection("notas", "wiki_free_notes", "free_notes", "id,project_id,user_id,title,content,created_at",
                    "id,project_id,title,content,created_at");
  // Changes both attempts made by serverSection, so they sort the same way whichever one is used.
  // The loop variable must be a reference, since a copy would leave the stored attempts unchanged.
  for (auto& a : s.listAttempts) a.ascending = false;
  s.searchFields = {"title", "content"};
  s.nameField = "title";
  s.subtitleField = "";
  s.mapper = toWikiFreeNote;
  s.addLabel = "wiki.free_notes.add_short";
  // Replaces the detail_default_title key that serverSection derived, so the list heading text is
  // used here too.
  s.defaultTitle = "wiki.free_notes.list_heading";
  s.placeholder = "wiki.free_notes.placeholder_intro";
  // Overrides the key wiki.free_notes.err_name_required set by serverSection, so this assignment
  // has to stay after that call.
  s.nameRequiredKey = "";
  s.saveLog = "Error guardando nota:";
  s.confirmTitle = "confirm_dialog.delete_note.title";
  s.confirmMessage = "confirm_dialog.delete_note.message";
  return s;
}

}  // namespace

// The spec is built on the first call, and the language guarantees this happens once even if
// threads race. Later calls return the same object, so its address stays the same and can be
// stored or compared, as WikiSectionProps does with its spec pointer. The seven accessors below
// work the same way.
const SectionSpec& charactersSpec() {
  static const SectionSpec s = makeCharacters();
  return s;
}
const SectionSpec& locationsSpec() {
  static const SectionSpec s = makeLocations();
  return s;
}
const SectionSpec& powerSystemsSpec() {
  static const SectionSpec s = makePower();
  return s;
}
const SectionSpec& factionsSpec() {
  static const SectionSpec s = makeFactions();
  return s;
}
const SectionSpec& bestiarySpec() {
  static const SectionSpec s = makeBestiary();
  return s;
}
const SectionSpec& floraSpec() {
  static const SectionSpec s = makeFlora();
  return s;
}
const SectionSpec& artifactsSpec() {
  static const SectionSpec s = makeArtifacts();
  return s;
}
const SectionSpec& freeNotesSpec() {
  static const SectionSpec s = makeFreeNotes();
  return s;
}

// Building this list calls the eight accessors, so the first use creates any spec that does not
// exist yet. It holds pointers to their statics and owns nothing. A new section must be added
// here, or sectionBySlug will not find it.
const std::vector<const SectionSpec*>& allSections() {
  static const std::vector<const SectionSpec*> all = {&charactersSpec(), &locationsSpec(), &powerSystemsSpec(),
                                                      &factionsSpec(),   &bestiarySpec(),  &floraSpec(),
                                                      &artifactsSpec(),  &freeNotesSpec()};
  return all;
}

// Compares the slug exactly, including case, and returns the first match. For example, "poder"
// gives the power systems spec, the third entry, while "Poder" gives null.
const SectionSpec* sectionBySlug(const std::string& slug) {
  for (const SectionSpec* s : allSections())
    if (s->slug == slug) return s;
  // An unknown or empty slug ends up here, so callers must check for null before using the result.
  return nullptr;
}

// Collects the keys from the spec, so a new input or card gets its blank entry without a change
// here. A column named twice, such as name as both nameField and head input, is simply assigned
// again and yields one key. For locations the result has 19 keys: name, type, thirteen cards,
// etymology and three for the picture.
Json blankForm(const SectionSpec& spec) {
  Json form = Json::object();
  form[spec.nameField] = "";
  for (const auto& i : spec.headInputs) form[i.column] = "";
  for (const auto& i : spec.secondInputs) form[i.column] = "";
  for (const auto& f : spec.fields) form[f.column] = "";
  // These two columns appear in no input or card, so the loops above miss them. The tests use the
  // literal slugs, so changing a slug in its make function without changing it here would drop the
  // key.
  if (spec.slug == "notas") form["content"] = "";
  if (spec.slug == "localizaciones") form["etymology"] = "";
  // The picture addresses start as null, unlike the text columns, which start as empty strings. A
  // portrait gets a horizontal position and a cover a vertical one, both starting at the number
  // 50. With any other picture kind none of these keys is added.
  if (spec.picture == PictureKind::Portrait) {
    form["image_url"] = nullptr;
    form["cover_url"] = nullptr;
    form["image_pos_x"] = 50;
  } else if (spec.picture == PictureKind::Cover) {
    form["image_url"] = nullptr;
    form["cover_url"] = nullptr;
    form["image_pos_y"] = 50;
  }
  return form;
}

}  // namespace mirelo::wiki
