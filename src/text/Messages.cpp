/*
 * Keeps the program's user-facing texts in one constant table, where a row pairs an id with an
 * English and an Italian wording, and finds a row by searching for its id. TextOf() hands out a
 * reference into that table; Say() and SayBecause() use the two wordings as format strings and
 * join the results. SayFormatSizes() builds its text by hand, because its punctuation and its
 * language depend on which sizes are known. Nothing here changes once the program runs, so lookups
 * need no lock and no particular order of calls.
 */
#include "text/Messages.h"

namespace Messages
{
namespace
{
// A row holds an id and pointers to string literals, which last as long as the program, so a
// reference or pointer taken from it never dangles and nothing has to be freed. Adding a message
// takes an id in the enum and a row in the table: the compiler does not notice an id that has no
// row, since TextOf() then falls back to empty texts at run time.
struct Entry
{
    // The key TextOf() compares. Rows need not follow the order of the enum: NotAPicture has the
    // value 1 and NotAFile the value 2, yet NotAFile's row comes first, so using an id as an index
    // into the table would return the wrong text. If two rows had the same id, the first would win
    // and the second would never be seen. Count closes the enum and has no row.
    Id id;
    // A wording that goes through Say() is a wxString::Format format: its conversions must match
    // the arguments in number and type, and a literal percent sign would have to be doubled. Where
    // Italian would put things in another order, the sentence is turned instead: SameOutputAs with
    // "out/a.jpg" and "b/a.png" reads in "out/a.jpg" va già "b/a.png", the output first as in
    // English. Phrases such as AnimationDamaged are passed as arguments, not as formats, and must
    // agree with the sentence around them: "danneggiata" is feminine to fit "l'animazione è %s".
    Text text;
};

// Both halves take their arguments in the same order: Say() passes them once.
const Entry entries[] = {
    {CannotOpenBecause, {L"Cannot open \"%s\" (%s)", L"Impossibile aprire \"%s\" (%s)"}},
    {NotAFile,
     {L"Cannot open \"%s\": it is a folder, a device, a pipe or a socket, not a file",
      L"Impossibile aprire \"%s\": è una cartella, un dispositivo, una pipe o un socket, non un "
      L"file"}},
    {NotAPicture,
     {L"Cannot open \"%s\": it is not a picture this program can read",
      L"Impossibile aprire \"%s\": non è un'immagine che questo programma sa leggere"}},
    {Damaged,
     {L"Cannot open \"%s\": the picture is damaged or incomplete (%s)",
      L"Impossibile aprire \"%s\": l'immagine è danneggiata o incompleta (%s)"}},
    {WarningsReading, {L"While reading \"%s\": %s", L"Durante la lettura di \"%s\": %s"}},
    {TooManyMegapixels,
     {L"Cannot open \"%s\": it is larger than %d megapixels (%u x %u pixels)",
      L"Impossibile aprire \"%s\": è più grande di %d megapixel (%u x %u pixel)"}},
    {TookLongerThan,
     {L"Cannot open \"%s\": reading it took longer than %d seconds and was stopped",
      L"Impossibile aprire \"%s\": la lettura ha superato i %d secondi ed è stata interrotta"}},
    {TookTooLong,
     {L"Cannot open \"%s\": reading it took too long and was stopped",
      L"Impossibile aprire \"%s\": la lettura ha richiesto troppo tempo ed è stata interrotta"}},
    {DecoderBrokeDown,
     {L"Cannot open \"%s\": its decoder broke down on it (%s); the file is damaged or too large",
      L"Impossibile aprire \"%s\": il decodificatore si è interrotto (%s); il file è "
      L"danneggiato o troppo grande"}},
    {BadReply,
     {L"Cannot open \"%s\": the picture decoder sent %s",
      L"Impossibile aprire \"%s\": risposta non valida dal decodificatore di immagini (%s)"}},
    {NoMemoryToOpen,
     {L"Cannot open \"%s\": there is not enough memory for the picture",
      L"Impossibile aprire \"%s\": la memoria non basta per l'immagine"}},
    {ReplyMissing, {L"no reply", L"nessun dato"}},
    {ReplyMalformed, {L"a malformed reply", L"risposta malformata"}},
    {ReplyTruncated, {L"a truncated reply", L"risposta troncata"}},
    {ReplySizeOutOfBounds,
     {L"a picture size out of bounds", L"dimensioni dell'immagine fuori dai limiti"}},
    {ReplyPastPixelBound,
     {L"a picture larger than the pixel bound", L"immagine più grande del limite di pixel"}},
    {ReplyTruncatedPicture, {L"a truncated picture", L"immagine troncata"}},
    {NoPreviewFolder,
     {L"Cannot open \"%s\": there is no private folder for its preview",
      L"Impossibile aprire \"%s\": manca una cartella privata per l'anteprima"}},
    {UnusableProfile,
     {L"The colour profile in \"%s\" cannot be used; its colours are shown as stored",
      L"Il profilo colore di \"%s\" non si può usare; i colori sono mostrati come memorizzati"}},
    {NotTurned,
     {L"\"%s\" could not be turned upright or converted to sRGB; it is shown as stored",
      L"Non è stato possibile raddrizzare \"%s\" o convertirlo in sRGB; è mostrato come "
      L"memorizzato"}},
    {EndsEarly,
     {L"The file ends early: part of the picture is missing",
      L"Il file è troncato: manca parte dell'immagine"}},
    {HdrInStandardRange,
     {L"HDR picture, shown in standard range",
      L"Immagine HDR, mostrata in gamma dinamica standard"}},
    {CannotBeReadHere,
     {L"Cannot open \"%s\": it uses a feature of its format that cannot be read here (%s)",
      L"Impossibile aprire \"%s\": usa una funzione del suo formato che qui non si può leggere "
      L"(%s)"}},
    {FirstFrameOnly,
     {L"First frame only: the animation is %s", L"Solo il primo fotogramma: l'animazione è %s"}},
    {AnimationDamaged, {L"damaged", L"danneggiata"}},
    {AnimationTooLong, {L"too long", L"troppo lunga"}},
    {AnimationTooLarge, {L"too large", L"troppo grande"}},
    {WebpMalformed, {L"its WebP data is malformed", L"i suoi dati WebP sono malformati"}},
    {WebpUnknownFeature,
     {L"it uses a WebP feature this program cannot read",
      L"usa una funzione di WebP che questo programma non sa leggere"}},
    {WebpEndsBeforeFirstRow,
     {L"the file ends before the first row of the picture",
      L"il file finisce prima della prima riga dell'immagine"}},
    {SizeTooLarge, {L"too large", L"troppo grande"}},
    {SizeNotFound, {L"not found", L"non calcolabile"}},
    {HeifSizeUnlikeDeclared,
     {L"its picture is not the size the file declares",
      L"la sua immagine non ha le dimensioni dichiarate dal file"}},
    {CannotStartDecoder,
     {L"Cannot start the picture decoder (%s)",
      L"Impossibile avviare il decodificatore di immagini (%s)"}},
    {CannotWaitForDecoder,
     {L"Cannot wait for the picture decoder (%s)",
      L"Impossibile attendere il decodificatore di immagini (%s)"}},
    {DecoderNotConfined,
     {L"Cannot open \"%s\": the picture decoder could not be shut off from the rest of the "
      L"system (%s)",
      L"Impossibile aprire \"%s\": non è stato possibile isolare il decodificatore di immagini "
      L"dal resto del sistema (%s)"}},
    {Reading, {L"Reading \"%s\" ...", L"Lettura di \"%s\" ..."}},
    {OpenProgressTitle, {L"Open", L"Apri"}},
    {CancelButton, {L"Cancel", L"Annulla"}},
    {TooLargeResult,
     {L"The resized image would be too large (more than %d pixels on a side or %lld pixels in "
      L"all); nothing was changed",
      L"L'immagine ridimensionata sarebbe troppo grande (più di %d pixel per lato o %lld pixel "
      L"in tutto); nulla è stato cambiato"}},
    {CannotWritePreview,
     {L"Cannot write the preview \"%s\" (%s); nothing was changed",
      L"Impossibile scrivere l'anteprima \"%s\" (%s); nulla è stato cambiato"}},
    {PreviewNotShown,
     {L"There is not enough memory to show the preview \"%s\"; nothing was changed",
      L"La memoria non basta per mostrare l'anteprima \"%s\"; nulla è stato cambiato"}},
    {NoMemoryToResize,
     {L"There is not enough memory to resize the image to %d x %d pixels; nothing was changed",
      L"Non c'è memoria sufficiente per ridimensionare l'immagine a %d x %d pixel; nulla è "
      L"stato cambiato"}},
    {ShownReduced, {L"Preview %dx%d, reduced from %dx%d", L"Anteprima %dx%d, ridotta da %dx%d"}},
    {SizesBeingComputed, {L"WebP, AVIF being computed...", L"WebP, AVIF in calcolo..."}},
    {NothingToSave,
     {L"There is nothing to save: the resized image has no pixels",
      L"Niente da salvare: l'immagine ridimensionata non ha pixel"}},
    {NoFormatForExtension,
     {L"Cannot save \"%s\": its extension selects no image format (use jpg, png, bmp, webp or "
      L"avif)",
      L"Impossibile salvare \"%s\": la sua estensione non corrisponde a nessun formato di "
      L"immagine (usa jpg, png, bmp, webp o avif)"}},
    {ReadOnlyFormat,
     {L"Cannot save \"%s\": the %s format can be read but not written",
      L"Impossibile salvare \"%s\": il formato %s si può leggere ma non scrivere"}},
    {CannotWriteInFolder,
     {L"Cannot write in the folder of \"%s\"", L"Impossibile scrivere nella cartella di \"%s\""}},
    {CannotReplace, {L"Cannot replace \"%s\"", L"Impossibile sostituire \"%s\""}},
    {CannotWriteFile, {L"Cannot write \"%s\"", L"Impossibile scrivere \"%s\""}},
    {NotSaved,
     {L"The image was not saved to \"%s\"; an existing file there is unchanged",
      L"L'immagine non è stata salvata in \"%s\"; un file già presente resta invariato"}},
    {FormatTooLarge,
     {L"Cannot save \"%s\": the %s format holds at most %d pixels on a side",
      L"Impossibile salvare \"%s\": il formato %s ammette al massimo %d pixel per lato"}},
    {CannotEncode,
     {L"Cannot save \"%s\": the %s encoder failed (%s)",
      L"Impossibile salvare \"%s\": il codificatore %s non è riuscito (%s)"}},
    {LinkNotFollowed,
     {L"Not saved: \"%s\" is a symbolic link that another user left in a folder everyone may "
      L"write; it was not followed and nothing was written",
      L"Non salvata: \"%s\" è un collegamento simbolico lasciato da un altro utente in una "
      L"cartella in cui tutti possono scrivere; non è stato seguito e non è stato scritto nulla"}},
    {ReplaceOpened,
     {L"\"%s\" is the picture open in the window. Replace it with the resized image?",
      L"\"%s\" è l'immagine aperta nella finestra. Sostituirla con l'immagine ridimensionata?"}},
    {ReplaceOpenedTitle, {L"Replace the original?", L"Sostituire l'originale?"}},
    {ReplaceOpenedYes, {L"Replace", L"Sostituisci"}},
    {ReplaceOpenedNo, {L"Keep it", L"Conservala"}},
    {CannotCreatePrivateFolder,
     {L"Cannot create a private temporary folder in \"%s\" (%s)",
      L"Impossibile creare una cartella temporanea privata in \"%s\" (%s)"}},
    {OutputExists,
     {L"Not written: \"%s\" exists already and was kept",
      L"Non scritta: \"%s\" esiste già ed è stato conservato"}},
    {OutputIsInput,
     {L"Not written: \"%s\" is one of the pictures given, which are never written over",
      L"Non scritta: \"%s\" è una delle immagini indicate, che non vengono mai sovrascritte"}},
    {SameOutputAs,
     {L"Not written: \"%s\" is where \"%s\" goes already",
      L"Non scritta: in \"%s\" va già \"%s\""}},
    {BatchStopped,
     {L"Not done: the resizing was stopped",
      L"Non eseguita: il ridimensionamento è stato interrotto"}},
    {BatchProgress, {L"Resizing %d of %d: %s", L"Ridimensionamento %d di %d: %s"}},
    {UnknownOption, {L"Unknown option \"%s\"", L"Opzione sconosciuta \"%s\""}},
    {MissingValue, {L"The option \"%s\" needs a value", L"L'opzione \"%s\" richiede un valore"}},
    {TakesNoValue, {L"The option \"%s\" takes no value", L"L'opzione \"%s\" non accetta valori"}},
    {BadNumber,
     {L"The option \"%s\" takes a whole number from %d to %d, not \"%s\"",
      L"L'opzione \"%s\" accetta un numero intero da %d a %d, non \"%s\""}},
    {BadFormat,
     {L"Unknown format \"%s\" (use same, jpg, png, bmp, webp or avif)",
      L"Formato sconosciuto \"%s\" (usa same, jpg, png, bmp, webp o avif)"}},
    {WidthAndPercent,
     {L"Give either --width or --percent, not both",
      L"Indica --width oppure --percent, non entrambi"}},
    {NoOutputFolder,
     {L"Give the folder for the results with --output DIR",
      L"Indica la cartella dei risultati con --output DIR"}},
    {OutputNotAFolder,
     {L"The output folder \"%s\" cannot be used (%s)",
      L"La cartella dei risultati \"%s\" non si può usare (%s)"}},
    {NoPictures, {L"Give at least one picture", L"Indica almeno un'immagine"}},
    {UsageHint,
     {L"Usage: vlqimed --output DIR [--width N | --percent P] [--format FORMAT] [--overwrite] "
      L"FILE... (vlqimed --help tells more)",
      L"Uso: vlqimed --output DIR [--width N | --percent P] [--format FORMATO] [--overwrite] "
      L"FILE... (vlqimed --help spiega di più)"}},
    {CommandLineHelp,
     {L"Usage: vlqimed [FILE]\n"
      L"       vlqimed --output DIR [--width N | --percent P] [--format FORMAT] [--overwrite]\n"
      L"               FILE...\n"
      L"\n"
      L"With no option, opens the window, and FILE in it.\n"
      L"With options, resizes every FILE as the window's Web size or slider would, and saves\n"
      L"the result in DIR as <name without its extension>.<format's extension>, with no\n"
      L"window and no display. The results are turned upright and into sRGB, as the window\n"
      L"shows them; JPEG is written at quality 90.\n"
      L"\n"
      L"  --output DIR     the folder for the results (it must exist)\n"
      L"  --width N        N pixels wide, the height in proportion (1 to 65500;\n"
      L"                   the default is 500, the window's Web size)\n"
      L"  --percent P      P percent of each picture's own size (0 to 200), as the slider\n"
      L"  --format FORMAT  same, jpg, png, bmp, webp or avif. same (the default) keeps a\n"
      L"                   picture's own format where it is one of these, JPEG otherwise\n"
      L"  --overwrite      replace a result already in DIR (a picture given is never\n"
      L"                   written over, under any name)\n"
      L"  --help           print this help and exit\n"
      L"  --version        print the program's name and version and exit\n"
      L"  --               what follows is a file, even when it begins with a dash\n"
      L"Options may also be written --option=value.\n"
      L"\n"
      L"A result already in DIR is kept unless --overwrite; two pictures with one result\n"
      L"name: the second is not done. Every picture not done gets one line on standard\n"
      L"error, its name and why; the others are done all the same. Nothing partial is\n"
      L"ever left in DIR.\n"
      L"\n"
      L"Exit status: 0 every picture was written, 1 some were not, 2 the command line was\n"
      L"wrong (nothing was written).\n",
      L"Uso: vlqimed [FILE]\n"
      L"     vlqimed --output DIR [--width N | --percent P] [--format FORMATO] [--overwrite]\n"
      L"             FILE...\n"
      L"\n"
      L"Senza opzioni apre la finestra, e FILE in essa.\n"
      L"Con le opzioni ridimensiona ogni FILE come farebbero Web size o il cursore della\n"
      L"finestra, e salva il risultato in DIR come <nome senza estensione>.<estensione del\n"
      L"formato>, senza finestra e senza display. I risultati sono raddrizzati e convertiti\n"
      L"in sRGB, come la finestra li mostra; i JPEG sono scritti con qualità 90.\n"
      L"\n"
      L"  --output DIR      la cartella dei risultati (deve esistere)\n"
      L"  --width N         larghezza di N pixel, altezza in proporzione (da 1 a 65500;\n"
      L"                    predefinita 500, il Web size della finestra)\n"
      L"  --percent P       P per cento delle dimensioni di ogni immagine (da 0 a 200),\n"
      L"                    come il cursore\n"
      L"  --format FORMATO  same, jpg, png, bmp, webp o avif. same (predefinito) mantiene\n"
      L"                    il formato dell'immagine se è uno di questi, JPEG altrimenti\n"
      L"  --overwrite       sostituisce un risultato già presente in DIR (un'immagine\n"
      L"                    indicata non viene mai sovrascritta, sotto nessun nome)\n"
      L"  --help            stampa questo aiuto ed esce\n"
      L"  --version         stampa il nome e la versione del programma ed esce\n"
      L"  --                ciò che segue è un file, anche se comincia con un trattino\n"
      L"Le opzioni si possono scrivere anche --opzione=valore.\n"
      L"\n"
      L"Un risultato già presente in DIR è conservato, salvo --overwrite; due immagini con\n"
      L"lo stesso nome di risultato: la seconda non viene elaborata. Ogni immagine non\n"
      L"elaborata ha una riga sullo standard error, con il nome e il motivo; le altre sono\n"
      L"elaborate comunque. In DIR non resta mai nulla di parziale.\n"
      L"\n"
      L"Stato di uscita: 0 tutte le immagini sono state scritte, 1 alcune no, 2 la riga di\n"
      L"comando era errata (nulla è stato scritto).\n"}},
    {ResizeManyItem, {L"Resize many...", L"Ridimensiona molte..."}},
    {ResizeManyHelp,
     {L"Resize many pictures at once", L"Ridimensiona molte immagini in una volta"}},
    {BatchTitle, {L"Resize many", L"Ridimensiona molte"}},
    {BatchPictures, {L"Pictures", L"Immagini"}},
    {BatchAdd, {L"Add...", L"Aggiungi..."}},
    {BatchRemove, {L"Remove", L"Rimuovi"}},
    {BatchAddTitle, {L"Add pictures", L"Aggiungi immagini"}},
    {BatchSize, {L"Size", L"Dimensione"}},
    {BatchWebSize, {L"Web size (%d wide)", L"Dimensione web (%d di larghezza)"}},
    {BatchWidth, {L"Width (px)", L"Larghezza (px)"}},
    {BatchPercent, {L"Percent of each picture", L"Percentuale di ogni immagine"}},
    {BatchFormat, {L"Format", L"Formato"}},
    {BatchSameFormat, {L"Same as each picture", L"Come ogni immagine"}},
    {BatchFolder, {L"Destination folder", L"Cartella di destinazione"}},
    {BatchChooseFolder, {L"Choose the destination folder", L"Scegli la cartella di destinazione"}},
    {BatchBrowse, {L"Browse...", L"Sfoglia..."}},
    {BatchOverwrite, {L"Replace existing results", L"Sostituisci i risultati esistenti"}},
    {BatchStart, {L"Start", L"Avvia"}},
    {BatchClose, {L"Close", L"Chiudi"}},
    {BatchCount, {L"Picture %d of %d", L"Immagine %d di %d"}},
    {BatchCurrent, {L"Resizing \"%s\" ...", L"Ridimensionamento di \"%s\" ..."}},
    {BatchWritten,
     {L"Written: %d of %d pictures, in \"%s\"", L"Scritte: %d di %d immagini, in \"%s\""}},
    {BatchCancelled,
     {L"Cancelled: %d pictures were not done", L"Annullato: %d immagini non sono state elaborate"}},
    {BatchNotWritten, {L"Not written", L"Non scritte"}},
    {BatchNoThread,
     {L"The resizing could not start: %s", L"Impossibile avviare il ridimensionamento: %s"}},
    {BatchBrokeOff, {L"The resizing broke off: %s", L"Il ridimensionamento si è interrotto: %s"}},
};
} // namespace

// Searches the table from the top and returns the row's own Text, not a copy, so that Say() reads
// both halves after a single search. The search is linear; SayBecause() makes two, one for the
// sentence and one for the phrase inside it. An id without a row is no error here: it gets a pair
// of empty strings. Only constants are read, so several threads may call this at the same time.
const Text& TextOf(Id id)
{
    // Ids are compared, not positions: for NotAPicture the loop passes the rows of
    // CannotOpenBecause and NotAFile and returns from the third. The loop variable has to be a
    // reference; with a copy, the returned reference would point into a variable that is gone once
    // the function returns.
    for (const Entry& e : entries)
        if (e.id == id)
            return e.text;
    // Static, because the function returns a reference: an ordinary local would be gone before the
    // caller read it. The strings are empty rather than null, since callers hand both pointers
    // straight to wxString as text.
    static const Text missing = {L"", L""};
    // Reached for Count, or for an id added to the enum without a row. The caller is not told:
    // Say() then yields just its separator, " - ", and SayBecause() with a known sentence and an
    // unknown phrase leaves a gap where the phrase belongs, as in "First frame only: the animation
    // is ".
    return missing; // the messages' test finds every id in the table
}
// Chooses between two layouts by testing only whether the KB texts are empty. With both sizes
// known the text is given once, and " - " stands between the formats; otherwise " - " stands
// between the languages and a comma between the formats. With both unknown, SizeTooLarge and
// SizeNotFound give "WebP too large, AVIF not found - WebP troppo grande, AVIF non calcolabile".
// The KB texts are used as they come: "0" counts as a known size, and the unit is added here, so
// callers pass the number alone.
wxString SayFormatSizes(const wxString& webpKb, Id webpWhy, const wxString& avifKb, Id avifWhy)
{
    // Format names and "KB" are the same in both languages.
    if (!webpKb.empty() && !avifKb.empty())
        return "WebP " + webpKb + " KB - AVIF " + avifKb + " KB";
    // Builds the whole text in one language. The parameter is a pointer to a member of Text, that
    // is, the choice of a column: the same body reads the English or the Italian wording, so the
    // two halves cannot drift apart in order or punctuation. It relies on both members of Text
    // having the same type. The captures are references to the function's own parameters, which is
    // enough because the lambda is used only before the function returns.
    auto half = [&](const wchar_t* Text::*language)
    {
        // Gives the part for one format: the number with its unit, or the phrase in the chosen
        // language. The phrase is looked up only when the number is missing, so the id passed
        // along with a known size is ignored and may be any. The explicit wxString gives both arms
        // of the conditional the same type; a bare wchar_t pointer beside a wxString would not.
        auto one = [&](const wxString& kb, Id why)
        { return kb.empty() ? wxString(TextOf(why).*language) : kb + " KB"; };
        // WebP comes first, as in the short form, so a reader finds each format in the same place
        // whichever layout is used. With no WebP text, SizeNotFound and "28" for AVIF, the English
        // half becomes "WebP not found, AVIF 28 KB" and the Italian one "WebP non calcolabile,
        // AVIF 28 KB".
        return "WebP " + one(webpKb, webpWhy) + ", AVIF " + one(avifKb, avifWhy);
    };
    // English first, with the separator Say() uses, so this text looks like the other bilingual
    // ones. A known size therefore appears twice, once in each half. The parts are joined by plain
    // concatenation rather than through Format(), so a percent sign in them would be shown as it
    // is.
    return half(&Text::english) + " - " + half(&Text::italian);
}
} // namespace Messages
